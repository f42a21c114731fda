/*
 * Turns a dataset path into one flat list of images with class labels, without opening the images
 * themselves. A folder takes its labels from its subfolder names, while a list file and standard
 * input share one line parser that takes the label from the end of each line. A fault in the
 * dataset's structure throws DatasetError and ends the read; entries that are merely passed over
 * go to the caller's optional `skipped` vector.
 */
#include "imageio/dataset.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "zuraru/zuraru.hpp"

namespace zuraru::imageio {
namespace {

// Must differ from NoneLabel (-1) and from the class indices, which start at 0. Both readers test
// for it, so it never ends up in a LabelledImage.
constexpr int kNotALabel = -2;

// A class index, NoneLabel for "none", and kNotALabel for anything else.
int LabelOf(const std::string& text) {
  if (text == NoneLabelText) return NoneLabel;
  // Any negative result is mapped to kNotALabel, so an unknown text cannot be taken for NoneLabel.
  const int c = ClassOfText(text);
  return c >= 0 ? c : kNotALabel;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) about "'" + string.
std::string Quoted(const std::filesystem::path& path) {
  std::string text(1, '\'');
  text += path.string();
  text += '\'';
  return text;
}

void Skip(std::vector<SkippedFile>* skipped, const std::filesystem::path& path, std::string reason) {
  if (skipped) skipped->push_back({path, std::move(reason)});
}

std::vector<LabelledImage> ReadFolderDataset(const std::filesystem::path& folder, std::vector<SkippedFile>* skipped) {
  std::error_code ec;
  std::vector<std::filesystem::path> classes;
  // Held back until the folder has passed its checks, so a throw below leaves `skipped` untouched.
  std::vector<SkippedFile> not_classes;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    std::error_code type_ec;
    // Tested before the label, so a hidden folder is skipped where another folder with an unknown
    // name would throw.
    if (name.empty() || name[0] == '.') {
      not_classes.push_back({it->path(), "hidden: the name starts with '.'"});
      continue;
    }
    // A separate error code keeps a failed type query from ending the loop as a listing error;
    // such an entry counts as not being a folder.
    if (!it->is_directory(type_ec)) {
      not_classes.push_back({it->path(), "not a class folder: images of a dataset folder lie in its class folders"});
      continue;
    }
    if (LabelOf(name) == kNotALabel)
      throw DatasetError("dataset folder " + Quoted(it->path()) +
                         " is not named by one of the 33 class characters (帐 号 ... R M B -) or 'none'");
    classes.push_back(it->path());
  }
  if (ec) throw DatasetError("cannot list the dataset folder " + Quoted(folder) + ": " + ec.message());
  if (classes.empty()) throw DatasetError("dataset folder " + Quoted(folder) + " has no class folders");
  // Directory iteration has no specified order, so sorting by name makes the result repeatable.
  const auto by_name = [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); };
  std::sort(classes.begin(), classes.end(), by_name);
  std::sort(not_classes.begin(), not_classes.end(),
            [&](const SkippedFile& a, const SkippedFile& b) { return by_name(a.path, b.path); });
  for (auto& file : not_classes) Skip(skipped, file.path, std::move(file.reason));

  std::vector<LabelledImage> images;
  for (const auto& class_folder : classes) {
    const int label = LabelOf(class_folder.filename().string());
    // ImagesInFolder returns at least one entry, so a class folder without images still shows up
    // under its label, as an input that carries a problem.
    for (auto& input : ImagesInFolder(class_folder, skipped)) images.push_back({std::move(input), label});
  }
  return images;
}

// Counting '\r' as blank lets lists with Windows line ends work, since getline removes only the
// '\n'.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// How messages name a list: before a line number, and on its own.
struct ListName {
  std::string before_line;
  std::string alone;
};

// The lines of a list, its paths relative to `base`.
std::vector<LabelledImage> ReadListLines(std::istream& in, const ListName& name, const std::filesystem::path& base) {
  std::vector<LabelledImage> images;
  std::string line;
  // Blank and comment lines are counted too, so the number in a message matches the line in the
  // file.
  for (int number = 1; std::getline(in, line); ++number) {
    // Left in place, the mark would become part of the first path or hide a leading '#'.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // byte order mark
    while (!line.empty() && IsBlank(line.back())) line.pop_back();
    const auto first = std::find_if_not(line.begin(), line.end(), IsBlank);
    if (first == line.end() || *first == '#') continue;
    const auto where = name.before_line + ":" + std::to_string(number) + ": ";
    // Trailing blanks are gone by now, so the last blank stands just before the label. In "a
    // b.png<TAB>R" it is at index 7, giving the label "R" and the path "a b.png". With a single
    // field the only blanks are leading ones, before `first`, or there are none at all, and the
    // line is refused.
    const auto label_start = line.find_last_of(" \t");
    if (label_start == std::string::npos || label_start < static_cast<std::size_t>(first - line.begin()))
      throw DatasetError(where + "expected a path and a character");
    const std::string text = line.substr(label_start + 1);
    const int label = LabelOf(text);
    if (label == kNotALabel)
      throw DatasetError(where + "'" + text + "' is not one of the 33 class characters nor 'none'");
    std::string path_text(first, line.begin() + static_cast<std::ptrdiff_t>(label_start));
    while (!path_text.empty() && IsBlank(path_text.back())) path_text.pop_back();
    const std::filesystem::path path(path_text);
    // An empty `base` leaves a relative path as it is, so it resolves against the current folder.
    // Whether the file exists is not checked here.
    images.push_back({ImageInput{path.is_absolute() ? path : base / path, std::nullopt}, label});
  }
  // getline stops in the same way at the end of the input and on a read error; only bad() tells a
  // list that was cut short from a finished one.
  if (in.bad()) throw DatasetError("cannot read the " + name.alone);
  if (images.empty()) throw DatasetError("the " + name.alone + " names no images");
  return images;
}

std::vector<LabelledImage> ReadListDataset(const std::filesystem::path& list) {
  std::error_code ec;
  // Checked before opening, so an oversized list is refused without reading any of it.
  const auto size = std::filesystem::file_size(list, ec);
  if (ec) throw DatasetError("cannot read the list file " + Quoted(list) + ": " + ec.message());
  if (size > MaxListFileBytes)
    throw DatasetError("list file " + Quoted(list) + " has " + std::to_string(size) + " bytes; at most " +
                       std::to_string(MaxListFileBytes) + " are read");
  std::ifstream in(list, std::ios::binary);
  if (!in) throw DatasetError("cannot open the list file " + Quoted(list));
  return ReadListLines(in, {list.string(), "list file " + Quoted(list)}, list.parent_path());
}

// A list on standard input names its paths relative to the current folder.
std::vector<LabelledImage> ReadStandardInputList() {
  const StandardInput read = ReadStandardInput(MaxListFileBytes);
  if (read.failed) throw DatasetError("cannot read the list on standard input");
  if (!read.complete)
    throw DatasetError("the list on standard input has more than " + std::to_string(MaxListFileBytes) +
                       " bytes; at most that many are read");
  std::istringstream in(std::string(read.bytes.begin(), read.bytes.end()));
  return ReadListLines(in, {"standard input", "the list on standard input"}, {});
}

}  // namespace

// The test for "-" comes before any file system query, so a file of that name has to be given as
// "./-". Only the folder branch fills `skipped`.
std::vector<LabelledImage> ReadDataset(const std::filesystem::path& dataset, std::vector<SkippedFile>* skipped) {
  if (IsStandardInput(dataset)) return ReadStandardInputList();
  std::error_code ec;
  const auto status = std::filesystem::status(dataset, ec);
  if (ec || !std::filesystem::exists(status))
    throw DatasetError("dataset " + Quoted(dataset) + " not found" + (ec ? ": " + ec.message() : ""));
  if (std::filesystem::is_directory(status)) return ReadFolderDataset(dataset, skipped);
  return ReadListDataset(dataset);
}

}  // namespace zuraru::imageio
