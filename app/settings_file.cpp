/*
 * Finds the settings file, loads it whole into memory under a size limit, and looks keys up in
 * that text. Reading ends in one of three ways: text and no problem, a problem and no text, or
 * neither when the path is empty or the file is missing. A lookup scans the stored text again from
 * the start and does not touch the disk, so later changes to the file show up only through a new
 * read.
 */
#include "app/settings_file.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravolin::app {
namespace {

// Closes the descriptor on whichever return path read() takes. Copying is deleted because two
// owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "not a regular file";
}

// The result is a view into `text`, so it lives only as long as that does. Counting '\r' as a
// blank lets files with CRLF line ends parse like those with LF.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

} // namespace

std::filesystem::path SettingsFile::locate(const char* xdgConfigHome, const char* home) {
    std::filesystem::path folder;
    if (xdgConfigHome && xdgConfigHome[0] == '/') {
        folder = std::string(xdgConfigHome);
    } else if (home && home[0] != '\0') {
        folder = std::filesystem::path(std::string(home)) / ".config";
    } else {
        return {};
    }
    return folder / "Ravolin" / "Ravolin.conf";
}

SettingsFile SettingsFile::read(const std::filesystem::path& path) {
    SettingsFile file;
    file.path_ = path;
    if (path.empty()) {
        return file;
    }
    // Non-blocking, so that a FIFO with no writer (or a device) cannot hold start-up: the
    // open returns at once, and what it opened is looked at before anything is read.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only ENOENT counts as a missing file; a refused permission, for instance, is reported as
        // a problem. errno is read here before another call can change it.
        if (errno != ENOENT) {
            file.problem_ = std::string("cannot be opened (") + std::strerror(errno) + ")";
        }
        return file;
    }
    struct stat status {};
    // Asks about the open descriptor and not the path, so the thing examined is the thing read
    // even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0) {
        file.problem_ = std::string("cannot be examined (") + std::strerror(errno) + ")";
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.problem_ = "is " + kindOf(status.st_mode) + ", not a settings file";
        return file;
    }
    const auto tooLarge = [&file] {
        file.problem_ =
            "is larger than a settings file can be (" + std::to_string(kMaxBytes / 1024) + " KB)";
        file.text_.clear();
    };
    if (static_cast<unsigned long long>(status.st_size) > kMaxBytes) {
        tooLarge();
        return file;
    }
    // Read to the end but never past the limit, in case the file grew since fstat.
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            file.problem_ = std::string("cannot be read (") + std::strerror(errno) + ")";
            // Drops what earlier rounds appended, so that value() cannot answer from half a file.
            file.text_.clear();
            return file;
        }
        if (got == 0) {
            return file;
        }
        file.text_.append(chunk.data(), static_cast<std::size_t>(got));
        // Checked after each chunk, so the text exceeds the limit by at most one chunk (4096
        // bytes) before it is dropped. A file of exactly 65536 bytes is accepted.
        if (file.text_.size() > kMaxBytes) {
            tooLarge();
            return file;
        }
    }
}

std::optional<std::string> SettingsFile::value(std::string_view key) const {
    std::string_view text = text_;
    // A byte order mark would otherwise stick to the first line and hide its key or section
    // header.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::optional<std::string> found;
    bool inGeneral = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // The comparison is exact, case included. Any other header switches matching off until
            // a further [General] switches it on again.
            inGeneral = line == "[General]";
            continue;
        }
        // The first '=' splits the line, so a value may itself contain '='.
        const auto equals = line.find('=');
        if (!inGeneral || equals == std::string_view::npos ||
            trimmed(line.substr(0, equals)) != key) {
            continue;
        }
        std::string_view value = trimmed(line.substr(equals + 1));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        // Blanks inside the quotes survive, as trimming came before.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // The scan goes on so that a later line wins. A key with nothing after '=' gives an empty
        // string, which differs from no value at all.
        found = std::string(value);
    }
    return found;
}

} // namespace ravolin::app
