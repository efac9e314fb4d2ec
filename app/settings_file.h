#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ravolin::app {

// The user's settings file, ~/.config/Ravolin/Ravolin.conf, read without trusting what stands
// there: a FIFO, a device, a folder or a huge file is left alone rather than opened as text,
// and nothing in reading it can block start-up.
class SettingsFile {
public:
    // Larger than any settings file this program writes or documents.
    static constexpr std::size_t kMaxBytes = 64 * 1024;

    // Where the file is: under XDG_CONFIG_HOME when that is an absolute path, otherwise under
    // HOME/.config. The variables are taken as bytes, so a HOME that is not UTF-8 still
    // leads to the file. Empty when neither gives a place.
    static std::filesystem::path locate(const char* xdgConfigHome, const char* home);

    // Reads the file at `path`. A missing file is no problem: it is simply not there.
    static SettingsFile read(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    // Why a file that is there was not read, in a few words; empty when it was read or is
    // missing.
    const std::string& problem() const { return problem_; }
    // The value of `key` in the [General] section (or before any section), the last one if
    // it stands there more than once; surrounding blanks and double quotes taken off.
    std::optional<std::string> value(std::string_view key) const;

private:
    std::filesystem::path path_;
    std::string text_;
    std::string problem_;
};

} // namespace ravolin::app
