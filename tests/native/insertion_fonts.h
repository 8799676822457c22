// Fixtures for the insertion font tests: system font files copied into a
// fresh folder per test, since the font pool keeps its fonts for the life of
// the process and is keyed by folder text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace tolvane_test {

inline const std::map<std::string, std::string>& insertion_font_files() {
  static const std::map<std::string, std::string> files = {
      {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      {"DejaVuSans-Bold", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
      {"DejaVuSansMono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
      {"DejaVuSerif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
      {"NimbusSans-Regular", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"},
      {"Cantarell-Regular", "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf"},
      {"NimbusSans-Italic", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Italic.otf"},
  };
  return files;
}

// A new, empty folder under the system's temporary folder, removed with the
// object.
class FontFolder {
 public:
  FontFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "tolvane-fonts-";
    if (info != nullptr) name += std::string(info->test_suite_name()) + "-" + info->name() + "-";
    static int serial = 0;
    name += std::to_string(::getpid()) + "-" + std::to_string(serial++);
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~FontFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  FontFolder(const FontFolder&) = delete;
  FontFolder& operator=(const FontFolder&) = delete;

  // Copies the system font known as font (a key of insertion_font_files())
  // under file_name; false when the system lacks it.
  bool add(const std::string& font, const std::string& file_name) const {
    const auto it = insertion_font_files().find(font);
    std::error_code ec;
    return it != insertion_font_files().end() &&
           std::filesystem::copy_file(it->second, path_ / file_name, std::filesystem::copy_options::overwrite_existing,
                                      ec) &&
           !ec;
  }

  const std::filesystem::path& path() const { return path_; }
  std::string text() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace tolvane_test

// Fails the test when a system font it copies is missing.
#define ADD_FONT_OR_FAIL(folder, font, file)                                                    \
  do {                                                                                          \
    if (!(folder).add(font, file)) FAIL() << "system font missing (tools/setup.sh installs it): " \
                                          << (font);                                             \
  } while (0)
