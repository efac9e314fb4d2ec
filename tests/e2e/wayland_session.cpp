/*
 * Brings up a private headless desktop in a folder under /tmp and reads programs on it by running
 * command-line tools and parsing what they print. The WaylandSession constructor starts a session
 * bus, then weston, and polls for their sockets; failure to come up shows in ready(), which
 * callers check before going on. Screenshots, timelines and the accessibility address all come
 * from helper processes pointed at that folder. AccessibleApp borrows the session, and its
 * waitForWindow() has to come first, because that is where the bus address used by the other calls
 * is found.
 */
#include "tests/e2e/wayland_session.h"

#include "tests/e2e/desktop.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

namespace ravolin::e2e {
namespace fs = std::filesystem;
namespace {

// Killed with the suite if the suite is killed outright.
std::vector<std::string> goingWithTheSuite() {
    // The closing "--" ends setpriv's own options, so the command's arguments are not taken for
    // them. setpriv then becomes the command by exec, which keeps the process id: compositorPids()
    // counts on that for weston.
    return {"setpriv", "--pdeathsig", "KILL", "--"};
}

// A file that cannot be opened reads as empty text. Callers lean on this for a log not yet written
// and for processes that leave /proc during a scan.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The condition is tried at least once, even with a limit of zero. The time is checked between
// tries, so a slow condition can run past the limit.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// gdbus prints strings as 'text' and object paths as objectpath '/a/b'.
std::vector<std::string> quoted(const std::string& text) {
    // Strings come back without their quotes, in the order printed: "([(':1.7', objectpath
    // '/a/b')],)" gives ":1.7" and "/a/b", so lists of objects can be read in pairs.
    std::vector<std::string> found;
    static const std::regex kQuoted("'([^']*)'");
    for (std::sregex_iterator it(text.begin(), text.end(), kQuoted), end; it != end; ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

// Digits inside type words count too: "uint32 1234" gives 32 and 1234, which is why
// waitForWindow() cuts "(uint32" off before it parses a process id.
std::vector<int> numbers(const std::string& text) {
    std::vector<int> found;
    static const std::regex kNumber("-?[0-9]+");
    for (std::sregex_iterator it(text.begin(), text.end(), kNumber), end; it != end; ++it) {
        found.push_back(std::stoi(it->str()));
    }
    return found;
}

} // namespace

WaylandSession::WaylandSession(Options options) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/ravolin-weston-XXXXXX";
    dir_ = mkdtemp(name);
    fs::permissions(dir_, fs::perms::owner_all);
    socket_ = "wl-" + dir_.filename().string();
    const std::string busAddress = "unix:path=" + (dir_ / "bus").string();

    test::Process::Options bus;
    bus.env = {{"XDG_RUNTIME_DIR", dir_.string()}};
    bus.output = (dir_ / "bus.log").string();
    bus.prefix = goingWithTheSuite();
    // The address is fixed beforehand rather than read from the daemon's output, so weston can be
    // given it without waiting. With --nofork the daemon stays the very process that bus_ holds.
    bus_ = std::make_unique<test::Process>(std::vector<std::string>{"dbus-daemon", "--session",
                                                                    "--nofork", "--nopidfile",
                                                                    "--address=" + busAddress},
                                           bus);

    // The X server of XWayland needs the folder of X sockets, which a bare machine may lack.
    if (options.xwayland) {
        std::error_code taken; // made by another X server, as another user
        fs::create_directories("/tmp/.X11-unix", taken);
    }
    test::Process::Options compositor;
    compositor.env = {{"XDG_RUNTIME_DIR", dir_.string()}, {"DBUS_SESSION_BUS_ADDRESS", busAddress}};
    // Keeps weston and what it starts off the desktop the suite itself may be running on.
    compositor.unset = {"WAYLAND_DISPLAY", "DISPLAY"};
    compositor.output = (dir_ / "weston.log").string();
    compositor.prefix = goingWithTheSuite();
    // The debug protocol lets a client take screenshots and read the timeline.
    std::vector<std::string> argv{"weston",        "--backend=headless-backend.so",
                                  "--use-pixman",  "--socket=" + socket_,
                                  "--width=1280",  "--height=1024",
                                  "--idle-time=0", "--no-config",
                                  "--debug"};
    if (options.xwayland) {
        argv.emplace_back("--xwayland");
    }
    weston_ = std::make_unique<test::Process>(std::move(argv), compositor);
    const fs::path log = dir_ / "weston.log";
    // Neither process was waited for when it was started; the two socket files are the sign that
    // both accept clients.
    ready_ = waitFor([&] { return fs::exists(dir_ / socket_) && fs::exists(dir_ / "bus"); },
                     std::chrono::seconds(10));
    if (ready_ && options.xwayland) {
        static const std::regex kListening("xserver listening on display (:[0-9]+)");
        // weston picks the display number itself, so it has to be learned from the log. This wait
        // has ten seconds of its own, on top of the first.
        ready_ = waitFor(
            [&] {
                std::smatch match;
                // The match holds iterators into this string, so it must stay alive until the
                // display name, such as ":1", has been copied out.
                const std::string text = readFile(log);
                if (std::regex_search(text, match, kListening)) {
                    x11Display_ = match[1];
                    return true;
                }
                return false;
            },
            std::chrono::seconds(10));
    }
}

WaylandSession::~WaylandSession() {
    // weston was given the bus's address, so it goes before the bus; the folder with their sockets
    // and logs goes last. The error code keeps a failed removal from throwing out of the
    // destructor.
    weston_.reset();
    bus_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::map<std::string, std::string> WaylandSession::clientEnv() const {
    std::map<std::string, std::string> env{
        {"WAYLAND_DISPLAY", (dir_ / socket_).string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "bus").string()},
        // Qt offers its objects to screen readers only when asked, or with this.
        {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
    // Stays empty without XWayland, or when its log line never came; the map then has no DISPLAY
    // entry.
    if (!x11Display_.empty()) {
        env["DISPLAY"] = x11Display_;
    }
    return env;
}

bool WaylandSession::screenshot(const fs::path& png) const {
    const fs::path shots = dir_ / "shots";
    // The picture's name holds a time the caller does not know. Emptying the folder first means
    // that whatever file is found there afterwards belongs to this call.
    fs::remove_all(shots);
    fs::create_directories(shots);
    test::Process::Options options;
    options.env = {{"XDG_RUNTIME_DIR", dir_.string()}, {"WAYLAND_DISPLAY", socket_}};
    options.output = (dir_ / "screenshooter.log").string();
    // It writes wayland-screenshot-<time>.png into its working folder.
    options.prefix = {"sh", "-c", "cd \"$0\" && exec \"$@\"", shots.string()};
    test::Process shooter({"weston-screenshooter"}, options);
    if (shooter.wait(std::chrono::seconds(10)) != 0) {
        return false;
    }
    for (const auto& entry : fs::directory_iterator(shots)) {
        fs::copy_file(entry.path(), png, fs::copy_options::overwrite_existing);
        return true;
    }
    return false;
}

// Blocks for `ms` while weston-debug records. The recording starts once the tool has connected, so
// rates should be worked out from the time stamps in the text and not from `ms`.
std::string WaylandSession::timeline(int ms) const {
    const fs::path out = dir_ / "timeline.json";
    test::Process::Options options;
    options.env = {{"XDG_RUNTIME_DIR", dir_.string()}, {"WAYLAND_DISPLAY", socket_}};
    options.output = (dir_ / "debug.log").string();
    test::Process debug({"weston-debug", "--output=" + out.string(), "timeline"}, options);
    sleepMs(ms);
    debug.stop();
    return readFile(out);
}

std::vector<pid_t> WaylandSession::compositorPids() const {
    const pid_t weston = weston_->pid();
    std::vector<pid_t> pids{weston};
    // Entries that are not processes have no readable stat file and are skipped below. "self"
    // reads as the suite, whose parent is not weston, so the names converted to numbers are
    // numeric.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = readFile(entry.path() / "stat");
        // The program's name stands in parentheses and may itself hold spaces or a ")", so the
        // last one is searched for. From "812 (Xwayland) S 790 ..." this leaves "S 790 ...", and
        // the parent is 790.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // After the name: the state, then the parent's id.
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == weston) {
            pids.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
        }
    }
    return pids;
}

std::string WaylandSession::accessibilityBus() const {
    const std::string reply =
        test::capture({"env", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "bus").string(),
                       "gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                       "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"});
    const auto found = quoted(reply);
    return found.empty() ? std::string() : found.front();
}

// The session is kept by reference and must outlive this object. The bus address is still empty
// here.
AccessibleApp::AccessibleApp(const WaylandSession& session, pid_t pid)
    : session_(session), pid_(pid) {}

std::string AccessibleApp::call(const Accessible& on,
                                const std::vector<std::string>& method) const {
    // In UTF-8 whatever the suite's locale: gdbus escapes other characters in the C locale.
    std::vector<std::string> argv{
        "env",  "LC_ALL=C.UTF-8", "gdbus", "call",      "--address", address_,  "--dest",
        on.bus, "--object-path",  on.path, "--timeout", "5",         "--method"};
    // The method's name has to follow --method directly; its arguments come after it.
    argv.insert(argv.end(), method.begin(), method.end());
    return test::capture(argv);
}

std::vector<Accessible> AccessibleApp::children(const Accessible& parent) const {
    const auto fields = quoted(call(parent, {"org.a11y.atspi.Accessible.GetChildren"}));
    std::vector<Accessible> found;
    // The reply lists a bus name and an object path for each child; a last string without a
    // partner is dropped.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        found.push_back(described({fields[i], fields[i + 1], {}, {}, {}}));
    }
    return found;
}

// Asks three separate questions, each a gdbus process of its own, so listing n children costs 1 +
// 3n of them. The result is a snapshot: later moves or renames do not reach it.
Accessible AccessibleApp::described(Accessible object) const {
    const auto name = quoted(
        call(object, {"org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "Name"}));
    object.name = name.empty() ? "" : name.front();
    const auto role = quoted(call(object, {"org.a11y.atspi.Accessible.GetRoleName"}));
    object.role = role.empty() ? "" : role.front();
    // 0: the screen's, as the toolkit knows it (on native Wayland, where a client is never
    // told where its window is, the window's own).
    const auto box = numbers(call(object, {"org.a11y.atspi.Component.GetExtents", "0"}));
    // "((10, 20, 300, 200),)" gives x, y, width and height. Objects without extents answer
    // otherwise and keep the ones passed in, which are zero from children().
    if (box.size() == 4) {
        object.extents = {box[0], box[1], box[2], box[3]};
    }
    return object;
}

std::optional<Accessible> AccessibleApp::waitForWindow(const std::string& name,
                                                       std::chrono::milliseconds limit) {
    std::optional<Accessible> window;
    // The result can be ignored: after a timeout `window` is still empty.
    waitFor(
        [&] {
            if (address_.empty()) {
                // Kept once found, for later tries and for the other methods; until then each try
                // asks again.
                address_ = session_.accessibilityBus();
                if (address_.empty()) {
                    return false;
                }
            }
            const Accessible root{
                "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", {}, {}, {}};
            const auto apps = quoted(call(root, {"org.a11y.atspi.Accessible.GetChildren"}));
            for (std::size_t i = 0; i + 1 < apps.size(); i += 2) {
                // "(uint32 1234,)"
                const auto pid =
                    numbers(call({"org.freedesktop.DBus", "/org/freedesktop/DBus", {}, {}, {}},
                                 {"org.freedesktop.DBus.GetConnectionUnixProcessID", apps[i]})
                                .substr(std::string_view("(uint32").size()));
                // Programs are told apart by process id, as the bus may carry others besides the
                // one under test.
                if (pid.empty() || pid.front() != pid_) {
                    continue;
                }
                for (const auto& top : children({apps[i], apps[i + 1], {}, {}, {}})) {
                    if (top.name == name) {
                        window = top;
                        return true;
                    }
                }
            }
            return false;
        },
        limit);
    return window;
}

// Depth first: each object comes before those inside it, and siblings keep the program's order.
std::vector<Accessible> AccessibleApp::descendants(const Accessible& parent) const {
    std::vector<Accessible> all;
    for (const auto& child : children(parent)) {
        all.push_back(child);
        const auto below = descendants(child);
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

bool AccessibleApp::press(const Accessible& control) const {
    // gdbus prints "(true,)" when the program took the action. What the action brings about, such
    // as a new window, may come later and has to be waited for.
    return call(control, {"org.a11y.atspi.Action.DoAction", "0"}).find("true") != std::string::npos;
}

} // namespace ravolin::e2e
