// The program as the desktop sees it: what a screen reader is told over AT-SPI, and the
// window's class and icon that a dock or task bar matches to the desktop entry.

#include "tests/e2e/desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ravolin::e2e {
namespace {

namespace fs = std::filesystem;

// The text of a group of the first match of `pattern`; empty if it does not match.
std::string matched(const std::string& text, const char* pattern, int group = 1) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[group].str() : "";
}

// A D-Bus session bus of this test's own, as a desktop session has one, and on it the
// accessibility bus, started as a desktop starts it: at the first request.
class SessionBus {
public:
    explicit SessionBus(const std::string& name) : dir_(artifactDir() / name) {
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all);
        test::Process::Options options;
        options.env = {{"XDG_RUNTIME_DIR", (dir_ / "run").string()}};
        options.output = (dir_ / "bus.log").string();
        options.prefix = {"setpriv", "--pdeathsig", "KILL", "--"};
        daemon_ = std::make_unique<test::Process>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            options);
        for (int i = 0; i < 100 && address_.empty(); ++i) {
            sleepMs(20);
            std::ifstream log(dir_ / "bus.log");
            for (std::string line; std::getline(log, line);) {
                if (line.rfind("unix:", 0) == 0) {
                    address_ = line;
                }
            }
        }
        if (!address_.empty()) {
            const std::string reply =
                call(address_, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress", {});
            accessibilityAddress_ = matched(reply, "'(unix:[^']*)'");
        }
    }

    bool ready() const { return !accessibilityAddress_.empty(); }
    const std::string& address() const { return address_; }
    const std::string& accessibilityAddress() const { return accessibilityAddress_; }

    // What a screen reader does when it starts: it says assistive technology is on, and
    // toolkits start serving their accessibility trees.
    void enableAccessibility() const {
        call(address_, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
             {"org.a11y.Status", "IsEnabled", "<true>"});
    }

    static std::string call(const std::string& address, const std::string& dest,
                            const std::string& path, const std::string& method,
                            const std::vector<std::string>& args) {
        std::vector<std::string> argv{"gdbus", "call",          "--address", address,    "--dest",
                                      dest,    "--object-path", path,        "--method", method};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::capture(argv);
    }

private:
    fs::path dir_;
    std::unique_ptr<test::Process> daemon_;
    std::string address_;
    std::string accessibilityAddress_;
};

// An object of the program's accessibility tree as AT-SPI gives it.
struct Accessible {
    std::string path;
    unsigned role = 0;
    std::string name;
    std::vector<std::pair<unsigned, std::string>> relations; // type, target's path
};

constexpr unsigned kRoleComboBox = 11;
constexpr unsigned kRelationLabelledBy = 2;

std::vector<std::string> objectPaths(const std::string& reply) {
    std::vector<std::string> paths;
    const std::regex path("'(/org/a11y/atspi/accessible/[^']*)'");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), path);
         it != std::sregex_iterator(); ++it) {
        paths.push_back((*it)[1].str());
    }
    return paths;
}

// The program's tree, read over the accessibility bus from the application `busName`.
std::map<std::string, Accessible> readTree(const std::string& bus, const std::string& busName) {
    std::map<std::string, Accessible> tree;
    std::vector<std::string> pending{"/org/a11y/atspi/accessible/root"};
    const auto call = [&](const std::string& path, const std::string& method,
                          const std::vector<std::string>& args = {}) {
        return SessionBus::call(bus, busName, path, method, args);
    };
    while (!pending.empty() && tree.size() < 200) {
        const std::string path = pending.back();
        pending.pop_back();
        if (tree.count(path)) {
            continue;
        }
        Accessible& node = tree[path];
        node.path = path;
        const std::string role = call(path, "org.a11y.atspi.Accessible.GetRole");
        const std::string roleNumber = matched(role, "uint32 ([0-9]+)");
        node.role = roleNumber.empty() ? 0 : static_cast<unsigned>(std::stoul(roleNumber));
        const std::string name = call(path, "org.freedesktop.DBus.Properties.Get",
                                      {"org.a11y.atspi.Accessible", "Name"});
        node.name = matched(name, "<'(.*)'>");
        // a(ua(so)): each relation's type and its targets.
        const std::string relations = call(path, "org.a11y.atspi.Accessible.GetRelationSet");
        const std::regex relation("\\((?:uint32 )?([0-9]+), \\[([^\\]]*)\\]\\)");
        for (auto it = std::sregex_iterator(relations.begin(), relations.end(), relation);
             it != std::sregex_iterator(); ++it) {
            for (const auto& target : objectPaths((*it)[2].str())) {
                node.relations.emplace_back(static_cast<unsigned>(std::stoul((*it)[1])), target);
            }
        }
        for (const auto& child : objectPaths(call(path, "org.a11y.atspi.Accessible.GetChildren"))) {
            pending.push_back(child);
        }
    }
    return tree;
}

// A screen reader on the box hears the name of the label it is labelled by, not the box's
// text ("4", "80").
TEST(DesktopFitTest, BeatAndTempoBoxesAreNamedOverAtSpi) {
    AudioServer server;
    ASSERT_TRUE(server.ready()) << "PulseAudio did not start";
    const SessionBus bus("desktop-fit-bus");
    ASSERT_TRUE(bus.ready()) << "no accessibility bus came up";
    bus.enableAccessibility();
    App::Options options{server.clientEnv(), {}, {}};
    options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    App app(options);
    ASSERT_TRUE(app.waitForMainWindow()) << app.output();

    // The registry lists the applications; this one is the only one on this bus.
    std::string busName;
    for (int i = 0; i < 50 && busName.empty(); ++i) {
        const std::string apps = SessionBus::call(
            bus.accessibilityAddress(), "org.a11y.atspi.Registry",
            "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible.GetChildren", {});
        busName = matched(apps, "'(:[0-9.]+)'");
        if (busName.empty()) {
            sleepMs(100);
        }
    }
    ASSERT_FALSE(busName.empty()) << "the program never registered on the accessibility bus";
    const auto tree = readTree(bus.accessibilityAddress(), busName);

    std::map<std::string, std::string> announced; // box's text -> what names it
    for (const auto& [path, node] : tree) {
        if (node.role != kRoleComboBox) {
            continue;
        }
        std::string label;
        for (const auto& [type, target] : node.relations) {
            if (type == kRelationLabelledBy && tree.count(target)) {
                label = tree.at(target).name;
            }
        }
        std::printf("combo box \"%s\", labelled by \"%s\"\n", node.name.c_str(), label.c_str());
        announced[node.name] = label;
    }
    std::printf("%zu accessible objects read\n", tree.size());
    const std::map<std::string, std::string> expected{{"4", "Beats per bar"},
                                                      {"80", "Tempo, beats per minute"}};
    EXPECT_EQ(announced, expected);
}

std::string desktopEntryValue(const std::string& key) {
    std::ifstream entry(fs::path(RAVOLIN_SOURCE_DIR) /
                        "packaging/io.github.ravolin.Ravolin.desktop");
    for (std::string line; std::getline(entry, line);) {
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

// A task bar finds the desktop entry of a window by its class, and shows the window's icon.
TEST(DesktopFitTest, WindowClassMatchesTheDesktopEntryAndCarriesTheIcon) {
    AudioServer server;
    ASSERT_TRUE(server.ready()) << "PulseAudio did not start";
    App app({server.clientEnv(), {}, {}});
    ASSERT_TRUE(app.waitForMainWindow()) << app.output();
    const std::string wmClass = test::capture({"xprop", "-id", app.window(), "WM_CLASS"});
    const char* names = "= \"([^\"]*)\", \"([^\"]*)\"";
    const std::string windowClass = matched(wmClass, names, 2);
    std::printf("WM_CLASS instance \"%s\", class \"%s\"\n", matched(wmClass, names).c_str(),
                windowClass.c_str());
    ASSERT_FALSE(windowClass.empty()) << wmClass;
    EXPECT_EQ(windowClass, desktopEntryValue("StartupWMClass"));

    const std::string icon = test::capture({"xprop", "-id", app.window(), "_NET_WM_ICON"});
    std::vector<int> sizes;
    const std::regex size("Icon \\(([0-9]+) x [0-9]+\\)");
    for (auto it = std::sregex_iterator(icon.begin(), icon.end(), size);
         it != std::sregex_iterator(); ++it) {
        sizes.push_back(std::stoi((*it)[1]));
    }
    std::printf("_NET_WM_ICON: %zu sizes, the largest %d px\n", sizes.size(),
                sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end()));
    ASSERT_FALSE(sizes.empty()) << "the window has no icon of its own";
    // Built in, the icon comes at several sizes; installed, the theme's scalable one may come at
    // one size only. Either way a task bar needs one it can show without blowing it up.
    EXPECT_GE(*std::max_element(sizes.begin(), sizes.end()), 48) << icon.substr(0, 200);
}

} // namespace
} // namespace ravolin::e2e
