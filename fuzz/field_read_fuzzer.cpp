// The field reader on arbitrary files: the input is the file, read from
// memory twice and once from a file on disk.
//
// Invariants: every outcome is a reading or an ImageError with a message,
// never an exception; the same bytes give the same reading (memory and
// file alike); every line and character box lies within the image, every
// character is a class or unknown and its recognition matches its record,
// and an image without lines says so.
#include <cstdio>
#include <exception>
#include <string>

#include "fuzz_support.hpp"
#include "zuraru/field.hpp"

namespace zuraru::fuzz {
namespace {

bool Inside(const InkBox& box, const FieldReading& reading) {
  return box.left >= 0 && box.top >= 0 && box.width >= 1 && box.height >= 1 &&
         box.left + box.width <= reading.image_width && box.top + box.height <= reading.image_height;
}

// The outcome as text, to compare two readings exactly.
std::string Describe(const FieldResult& r) {
  std::string text;
  const auto add = [&](const std::string& part) {
    text += part;
    text += ' ';
  };
  if (!r.ok()) {
    add(r.error().Message());
    return text;
  }
  add(r.reading().format);
  for (const FieldLine& line : r.reading().lines) {
    add(line.text());
    add(std::to_string(line.text_height));
    add(std::to_string(line.pitch));
    for (const FieldCharacter& c : line.characters) {
      for (const int side : {c.box.left, c.box.top, c.box.width, c.box.height}) add(std::to_string(side));
      text.append(c.recognition.record.begin(), c.recognition.record.end());
    }
  }
  for (const FieldWarning& warning : r.reading().warnings) add(std::string(warning.id()));
  return text;
}

void CheckOutcome(const FieldResult& r) {
  if (!r.ok()) {
    FUZZ_CHECK(!r.error().Message().empty());
    return;
  }
  const FieldReading& reading = r.reading();
  FUZZ_CHECK(reading.image_width >= 1 && reading.image_height >= 1);
  bool says_no_text = false;
  for (const FieldWarning& warning : reading.warnings) says_no_text |= warning.kind == FieldWarningKind::NoText;
  FUZZ_CHECK(says_no_text == reading.lines.empty());
  for (const FieldLine& line : reading.lines) {
    FUZZ_CHECK(!line.characters.empty());
    FUZZ_CHECK(line.text_height > 0);
    FUZZ_CHECK(Inside(line.box, reading));
    for (const FieldCharacter& c : line.characters) {
      FUZZ_CHECK(Inside(c.box, reading));
      FUZZ_CHECK(c.class_index >= -1 && c.class_index < ClassCount);
      FUZZ_CHECK(!c.text().empty());
      CheckRecognitionMatchesRecord(c.recognition);
    }
  }
}

}  // namespace
}  // namespace zuraru::fuzz

constexpr const char* kThrew = "the field reader threw";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)zuraru::fuzz::RealModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuraru;
  using namespace zuraru::fuzz;
  const std::span<const std::uint8_t> bytes(data, size);
  const FieldResult first = NoThrow([&] { return ReadField(RealModel(), bytes); }, kThrew);
  CheckOutcome(first);
  const std::string described = Describe(first);
  FUZZ_CHECK(Describe(NoThrow([&] { return ReadField(RealModel(), bytes); }, kThrew)) == described);
  const auto file = WriteScratchFile("field", data, size);
  FUZZ_CHECK(Describe(NoThrow([&] { return ReadField(RealModel(), file); }, kThrew)) == described);
  return 0;
}
