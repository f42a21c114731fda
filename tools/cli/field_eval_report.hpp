// The evaluation of a set of field lines as one self-contained HTML page:
// the figures at its head, then the worst lines, each as its image with
// the true and the read boxes drawn over it and the true text against the
// read one, the errors marked.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "evaluation/field_figures.hpp"

namespace zuraru::tool {

struct ReportedLine {
  std::string file;  // as the truth file names it
  std::u32string text;
  int image_width = 0, image_height = 0;
  std::string image_bytes;  // the image file's bytes, embedded as a data URI; empty when unreadable
  std::string image_type;   // its MIME type
  evaluation::FieldOutcome outcome;
};

std::string FieldHtmlReport(const evaluation::FieldFigures& figures, std::span<const ReportedLine> worst,
                            const std::string& folder, const std::string& model);

// RFC 4648 base64, with padding.
std::string Base64(std::string_view bytes);

}  // namespace zuraru::tool
