/*
 * Real files, links, FIFOs and folders are made under a scratch folder, read with
 * SettingsFile::read, and judged by problem() and value(). One table varies what stands at the
 * path, a second varies the text of an ordinary file, and a third checks the path that
 * SettingsFile::locate builds from two environment values. A last test joins locate and read on a
 * home folder whose name is not UTF-8. ScratchFolder gives each test its own tree and removes it
 * afterwards, even where a row took permissions away.
 */
#include "app/settings_file.h"

#include "tests/fakes/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace ravolin::app {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test, where the settings file or whatever stands in its place is made.
class ScratchFolder {
public:
    // Works only inside a running test, because the folder is named after the current one. The
    // name depends on the process and the test alone, so two of these alive in one test would
    // share a folder, and the second would wipe the first.
    ScratchFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        // A row's test name looks like "ReadsOnlyARegularFileOfSaneSize/Fifo"; left in, the slash
        // would make a nested folder.
        std::replace(name.begin(), name.end(), '/', '-');
        root_ = fs::temp_directory_path() /
                ("ravolin-settings-" + std::to_string(::getpid()) + "-" + name);
        // Clears what a crashed run with the same process number may have left.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~ScratchFolder() {
        // A destructor must not throw, and in several rows there is no Ravolin folder to change.
        std::error_code ignored;
        // One row strips this folder of all its modes. Until they are back, nothing below it can
        // be reached or removed, so this comes before remove_all.
        fs::permissions(root_ / "Ravolin", fs::perms::owner_all, ignored);
        fs::permissions(root_ / "Ravolin" / "Ravolin.conf", fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    // Only names the path. Each row decides what is put there, if anything.
    fs::path file() const { return root_ / "Ravolin" / "Ravolin.conf"; }

private:
    fs::path root_;
};

// Makes the missing folders and replaces earlier content. The stream is a temporary, closed at the
// end of its statement, so the text is on file before anything reads it.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct FileCase {
    const char* name;
    std::function<void(const ScratchFolder&)> make;
    const char* problem; // part of the one line; empty: none
    std::optional<std::string> avOffset;
    // Last and with a default, so that only the two rows that remove permissions need to set it.
    bool onlyAsAnOrdinaryUser = false; // root reads a file whatever its mode
};
void PrintTo(const FileCase& row, std::ostream* os) {
    *os << row.name;
}

class SettingsFileTest : public ::testing::TestWithParam<FileCase> {};

// Whatever stands where the settings file belongs, reading it returns at once, reads at most
// a settings file's worth, and says in a few words why it was not read.
TEST_P(SettingsFileTest, ReadsOnlyARegularFileOfSaneSize) {
    const FileCase& row = GetParam();
    // Checked before the scratch folder is made, so a skipped row leaves nothing behind.
    if (row.onlyAsAnOrdinaryUser && ::geteuid() == 0) {
        GTEST_SKIP() << "root reads a file whatever its mode";
    }
    const ScratchFolder folder;
    // A failed ASSERT inside make leaves only that function: the test is marked as failed but
    // still goes on to the read.
    row.make(folder);
    const auto file = SettingsFile::read(folder.file());
    if (*row.problem) {
        EXPECT_NE(file.problem().find(row.problem), std::string::npos) << file.problem();
        EXPECT_EQ(file.problem().find('\n'), std::string::npos);
    } else {
        EXPECT_EQ(file.problem(), "");
    }
    // Checked for refused files too. Several of them begin with a good "av-offset=3" line, and
    // none of it may come through once a problem is reported.
    EXPECT_EQ(file.value("av-offset"), row.avOffset);
}

// A missing file and an empty one are both ordinary: no problem and no value. A link is judged by
// what it leads to, so one to a regular file is read and one to a FIFO is reported as a FIFO.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileTest,
    ::testing::Values(
        FileCase{"Missing", [](const ScratchFolder&) {}, "", std::nullopt},
        FileCase{"Regular",
                 [](const ScratchFolder& f) { write(f.file(), "[General]\nav-offset=25\n"); }, "",
                 "25"},
        FileCase{"Empty", [](const ScratchFolder& f) { write(f.file(), ""); }, "", std::nullopt},
        // A FIFO with no writer would hold a blocking open for good.
        FileCase{"Fifo",
                 [](const ScratchFolder& f) {
                     // mkfifo makes no folders, so the parent has to be there first.
                     fs::create_directories(f.file().parent_path());
                     ASSERT_EQ(::mkfifo(f.file().c_str(), 0600), 0);
                 },
                 "is a FIFO", std::nullopt},
        FileCase{"LinkToAFifo",
                 [](const ScratchFolder& f) {
                     ASSERT_EQ(::mkfifo((f.root() / "fifo").c_str(), 0600), 0);
                     fs::create_directories(f.file().parent_path());
                     fs::create_symlink(f.root() / "fifo", f.file());
                 },
                 "is a FIFO", std::nullopt},
        FileCase{"LinkToARegularFile",
                 [](const ScratchFolder& f) {
                     write(f.root() / "kept.conf", "av-offset=-7\n");
                     fs::create_directories(f.file().parent_path());
                     fs::create_symlink(f.root() / "kept.conf", f.file());
                 },
                 "", "-7"},
        FileCase{"Folder", [](const ScratchFolder& f) { fs::create_directories(f.file()); },
                 "is a folder", std::nullopt},
        FileCase{"Device",
                 [](const ScratchFolder& f) {
                     fs::create_directories(f.file().parent_path());
                     // Reading /dev/zero never comes to an end, so a reader that waited for the
                     // end of the file would not return.
                     fs::create_symlink("/dev/zero", f.file());
                 },
                 "is a device", std::nullopt},
        FileCase{"AtTheLimit",
                 [](const ScratchFolder& f) {
                     // These 12 bytes and the padding add up to exactly kMaxBytes, the largest
                     // size still accepted. The padding is one long line starting with '#', which
                     // is a comment and leaves the value at 3.
                     const std::string head = "av-offset=3\n";
                     write(f.file(),
                           head + std::string(SettingsFile::kMaxBytes - head.size(), '#'));
                 },
                 "", "3"},
        FileCase{"OneByteOverTheLimit",
                 [](const ScratchFolder& f) {
                     // The padding alone fills the limit, so the line in front of it takes the
                     // file over.
                     write(f.file(), "av-offset=3\n" + std::string(SettingsFile::kMaxBytes, '#'));
                 },
                 "is larger than a settings file can be (64 KB)", std::nullopt},
        FileCase{"FiftyMegabytes",
                 [](const ScratchFolder& f) {
                     write(f.file(), "av-offset=3\n");
                     // Stretches the file to 52,428,800 bytes without the test having to write
                     // them.
                     fs::resize_file(f.file(), 50u << 20);
                 },
                 "is larger than a settings file can be", std::nullopt},
        FileCase{"Unreadable",
                 [](const ScratchFolder& f) {
                     write(f.file(), "av-offset=3\n");
                     // Done after the write, which needs the permission that is taken away here.
                     fs::permissions(f.file(), fs::perms::none);
                 },
                 "cannot be opened (Permission denied)", std::nullopt, true},
        FileCase{"FolderUnreadable",
                 [](const ScratchFolder& f) {
                     write(f.file(), "av-offset=3\n");
                     // The file's own mode still allows reading; it is the folder that can no
                     // longer be passed through.
                     fs::permissions(f.file().parent_path(), fs::perms::none);
                 },
                 "cannot be opened (Permission denied)", std::nullopt, true},
        FileCase{"FolderIsAFile", [](const ScratchFolder& f) { write(f.root() / "Ravolin", "x"); },
                 "cannot be opened (Not a directory)", std::nullopt}),
    ravolin::test::CaseName{});

// An avOffset of "" means that the key was found with nothing after the equals sign; nullopt means
// that it was not found.
struct TextCase {
    const char* name;
    std::string text;
    std::optional<std::string> avOffset;
};
void PrintTo(const TextCase& row, std::ostream* os) {
    *os << row.name;
}

class SettingsTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(SettingsTextTest, FindsTheKeyInTheGeneralSection) {
    const ScratchFolder folder;
    write(folder.file(), GetParam().text);
    EXPECT_EQ(SettingsFile::read(folder.file()).value("av-offset"), GetParam().avOffset);
}

// Lines before any section count as General, so "av-offset=1" followed by [General] and
// "av-offset=2" gives "2". A key in [Window] is passed over, and a later [General] opens the
// section again. Blanks, a carriage return and a pair of quotes around the value are dropped. The
// key must match as a whole: neither "av" nor "av-offset-extra" will do. The value stays text here
// and is not checked as a number.
INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsTextTest,
    ::testing::Values(TextCase{"BeforeAnySection", "av-offset=5", "5"},
                      TextCase{"BlanksAndCarriageReturn", "[General]\r\n  av-offset = 6 \r\n", "6"},
                      TextCase{"Quoted", "[General]\nav-offset=\"7\"\n", "7"},
                      TextCase{"ByteOrderMark", "\xEF\xBB\xBF[General]\nav-offset=8\n", "8"},
                      TextCase{"LastOneCounts", "av-offset=1\n[General]\nav-offset=2\n", "2"},
                      TextCase{"OtherSection", "[Window]\nav-offset=9\n", std::nullopt},
                      TextCase{"BackInGeneral", "[Window]\nav-offset=9\n[General]\nav-offset=4",
                               "4"},
                      TextCase{"Comments", "; av-offset=1\n# av-offset=2\n", std::nullopt},
                      TextCase{"OtherKey", "av-offset-extra=3\nav=4\n", std::nullopt},
                      TextCase{"EmptyValue", "av-offset=\n", ""},
                      TextCase{"NoEquals", "av-offset\n", std::nullopt}),
    ravolin::test::CaseName{});

// Null stands for a variable that is not set, as getenv reports it. An empty path means that there
// is no place for the file.
struct PlaceCase {
    const char* name;
    const char* xdgConfigHome;
    const char* home;
    const char* path;
};
void PrintTo(const PlaceCase& row, std::ostream* os) {
    *os << row.name;
}

class SettingsPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(SettingsPlaceTest, UnderTheConfigFolder) {
    // native() gives the path's own bytes, so a name that is not UTF-8 is compared without any
    // conversion.
    EXPECT_EQ(SettingsFile::locate(GetParam().xdgConfigHome, GetParam().home).native(),
              GetParam().path);
}

// An XDG_CONFIG_HOME that is null, empty or relative gives way to ".config" under the home folder.
// With no home either, the result is an empty path and not one relative to the current folder.
INSTANTIATE_TEST_SUITE_P(
    Places, SettingsPlaceTest,
    ::testing::Values(
        PlaceCase{"Home", nullptr, "/home/u", "/home/u/.config/Ravolin/Ravolin.conf"},
        PlaceCase{"XdgConfigHome", "/x/cfg", "/home/u", "/x/cfg/Ravolin/Ravolin.conf"},
        PlaceCase{"RelativeXdgConfigHomeIsIgnored", "cfg", "/home/u",
                  "/home/u/.config/Ravolin/Ravolin.conf"},
        PlaceCase{"EmptyXdgConfigHome", "", "/home/u", "/home/u/.config/Ravolin/Ravolin.conf"},
        // Taken as bytes: not decoded and encoded again, which would lose it.
        PlaceCase{"HomeNotUtf8", nullptr, "/home/caf\xe9",
                  "/home/caf\xe9/.config/Ravolin/Ravolin.conf"},
        PlaceCase{"Nowhere", nullptr, nullptr, ""}, PlaceCase{"EmptyHome", nullptr, "", ""}),
    ravolin::test::CaseName{});

// A home folder whose name is not UTF-8 still leads to the file and its value.
TEST(SettingsFilePlaceTest, AHomeThatIsNotUtf8StillFindsTheFile) {
    const ScratchFolder folder;
    // In UTF-8 the byte E9 opens a sequence of three, so standing alone it is not valid text.
    const fs::path home = folder.root() / "caf\xe9";
    write(home / ".config" / "Ravolin" / "Ravolin.conf", "av-offset=12\n");
    // Null as the first argument sends locate to the home folder, where the line above has put the
    // file.
    const auto file = SettingsFile::read(SettingsFile::locate(nullptr, home.c_str()));
    EXPECT_EQ(file.problem(), "");
    EXPECT_EQ(file.value("av-offset"), "12");
}

} // namespace
} // namespace ravolin::app
