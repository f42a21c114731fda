// One reader under the three ways of loading a model file: the C module,
// the C++ Model and the handle library see the same bad files fail, each in
// its own words and status, and the same good files give the same records.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "classifier/model_file.hpp"
#include "synthetic.hpp"
#include "zuraru/zuraru.h"
#include "zuraru/zuraru_handle.h"

namespace zuraru {
namespace {

struct FileCase {
  const char* name;
  std::optional<std::size_t> size;  // the bytes written; none for a missing file
  bool folder;                      // a folder stands where the file should be
  ModelFileFailure failure;
  std::size_t bytes_read;
  std::int32_t module_status;
  const char* module_message;  // after the path
  const char* cpp_message;     // with %s for the quoted path
  std::int32_t handle_status;
};

constexpr std::size_t kWhole = ModelFileBytes;
using Record = std::array<std::uint8_t, RecordBytes>;

// Every surface's words today; the handle's are the C++ interface's.
const FileCase kCases[] = {
    {"missing", std::nullopt, false, ModelFileFailure::CannotOpen, 0, ZURARU_LOAD_CANNOT_OPEN,
     "Can not open %s file !!!", "cannot open model file '%s': No such file or directory", ZURARU_ERROR_OPEN},
    {"folder", std::nullopt, true, ModelFileFailure::CannotRead, 0, ZURARU_LOAD_INCOMPLETE,
     "Can not read %s file: 0 of 495204 bytes !!!", "cannot read model file '%s'", ZURARU_ERROR_READ},
    {"short", kWhole - 1, false, ModelFileFailure::Incomplete, kWhole - 1, ZURARU_LOAD_INCOMPLETE,
     "Can not read %s file: 495203 of 495204 bytes !!!", "model file '%s' is incomplete: 495203 of 495204 bytes",
     ZURARU_ERROR_READ},
    {"empty", 0, false, ModelFileFailure::Incomplete, 0, ZURARU_LOAD_INCOMPLETE,
     "Can not read %s file: 0 of 495204 bytes !!!", "model file '%s' is incomplete: 0 of 495204 bytes",
     ZURARU_ERROR_READ},
    {"whole", kWhole, false, ModelFileFailure::None, kWhole, ZURARU_LOAD_OK, "", "", ZURARU_OK},
    {"longer", kWhole + 4096, false, ModelFileFailure::None, kWhole, ZURARU_LOAD_OK, "", "", ZURARU_OK},
};

std::string WithPath(const char* text, const std::string& path) {
  std::string result = text;
  if (const auto at = result.find("%s"); at != std::string::npos) result.replace(at, 2, path);
  return result;
}

struct Loaded {
  std::int32_t status;
  std::string message;           // empty on success
  std::optional<Record> record;  // of the probe bitmap, after a load
};

class ModelFileSurfacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::FreshTempDir("model-file-surfaces");
    test::Random random(91);
    model_ = test::OrthonormalModel(random);
    probe_ = test::GridShape(5);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Puts the case's file at <dir>/<name>-nondigit.lib, the name that the
  // module's prefix <dir>/<name>- gives.
  std::string Make(const FileCase& c) {
    const std::string path = dir_.string() + "/" + c.name + "-nondigit.lib";
    if (c.folder) std::filesystem::create_directory(path);
    if (c.size) {
      std::vector<std::byte> bytes = model_.ToBytes();
      bytes.resize(*c.size, std::byte{0xFF});
      test::WriteFile(path, bytes);
    }
    return path;
  }

  Loaded ThroughModule(const FileCase& c) {
    const std::string prefix = dir_.string() + "/" + c.name + "-";
    ::testing::internal::CaptureStderr();
    Loaded loaded{ZurIziZeduvAllocMem(prefix.c_str()), ::testing::internal::GetCapturedStderr(), std::nullopt};
    if (loaded.status == ZURARU_LOAD_OK) {
      Record record;
      ZurIziZeduvRecog(reinterpret_cast<const InputBitmap*>(probe_.data()),
                       reinterpret_cast<RecogResult*>(record.data()));
      loaded.record = record;
    }
    return loaded;
  }

  Loaded ThroughCpp(const std::string& path) {
    try {
      return {0, "", Recognize(Model::Load(path), probe_).record};
    } catch (const ModelError& e) {
      return {1, e.what(), std::nullopt};
    }
  }

  Loaded ThroughHandle(const std::string& path) {
    zuraru_model* handle = nullptr;
    char message[1024] = "untouched";
    Loaded loaded{zuraru_model_open(path.c_str(), &handle, message, sizeof message), message, std::nullopt};
    if (handle != nullptr) {
      Record record;
      EXPECT_EQ(zuraru_recognize(handle, probe_.data(), record.data()), ZURARU_OK);
      loaded.record = record;
      zuraru_model_close(handle);
    }
    return loaded;
  }

  std::filesystem::path dir_;
  Model model_;
  test::TestBitmap probe_;
};

TEST_F(ModelFileSurfacesTest, TheThreeSurfacesAgreeOnEveryFile) {
  const Record expected = Recognize(model_, probe_).record;
  for (const FileCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c);

    const ModelFileRead read = ReadModelFile(path);
    EXPECT_EQ(read.failure, c.failure);
    EXPECT_EQ(read.bytes_read, c.bytes_read);
    EXPECT_EQ(read.values != nullptr, c.failure == ModelFileFailure::None);

    const Loaded module = ThroughModule(c);
    EXPECT_EQ(module.status, c.module_status);
    const std::string module_report =
        *c.module_message ? "Zirivav Error: " + WithPath(c.module_message, path) + "\n" : "";
    EXPECT_EQ(module.message, module_report);

    const Loaded cpp = ThroughCpp(path);
    EXPECT_EQ(cpp.message, WithPath(c.cpp_message, path));

    const Loaded handle = ThroughHandle(path);
    EXPECT_EQ(handle.status, c.handle_status);
    EXPECT_EQ(handle.message, cpp.message) << "the handle's message is the C++ interface's";

    // A model that loads is the file's first ModelFileBytes everywhere.
    for (const Loaded* loaded : {&module, &cpp, &handle}) {
      EXPECT_EQ(loaded->record.has_value(), c.failure == ModelFileFailure::None);
      if (loaded->record) {
        EXPECT_EQ(*loaded->record, expected);
      }
    }
  }
}

TEST(ModelBytes, AnIncompleteFileInMemoryCountsItsBytes) {
  const std::vector<std::byte> bytes(1000);
  const ModelFileRead read = ReadModelBytes(bytes);
  EXPECT_EQ(read.failure, ModelFileFailure::Incomplete);
  EXPECT_EQ(read.bytes_read, 1000u);
  EXPECT_EQ(read.values, nullptr);
  try {
    Model::FromBytes(bytes, "bytes");
    FAIL() << "1000 bytes made a model";
  } catch (const ModelError& e) {
    EXPECT_STREQ(e.what(), "model file 'bytes' is incomplete: 1000 of 495204 bytes");
  }
}

}  // namespace
}  // namespace zuraru
