/*
 * Draws a moving picture straight into a widget's top-level X11 window through xcb. create()
 * checks the platform and pixel format, uploads the picture once to a server-side pixmap and makes
 * two graphics contexts; move() then fills the vacated area and copies the pixmap to its new
 * place. Both work on Handles, which frees the server objects but borrows Qt's connection, so the
 * painter must be destroyed while that connection is still open.
 */
#include "ui/x11_ball_painter.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QRegion>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace ravolin::ui {
namespace {

// The replies of xcb's requests, freed with free() as xcb asks.
template <class Reply> struct Freed {
    // Owned here: a copy of this struct would free the same reply twice.
    Reply* reply;
    ~Freed() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// Visuals are nested under depths, and depths under screens, hence three loops. The result points
// into the connection's setup data, so the caller must not free it.
const xcb_visualtype_t* visualOf(const xcb_setup_t* setup, xcb_visualid_t id) {
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem;
             xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                 xcb_visualtype_next(&visuals)) {
                if (visuals.data->visual_id == id) {
                    return visuals.data;
                }
            }
        }
    }
    return nullptr;
}

// Pixels of this depth are 32 bits, lowest byte first.
bool thirtyTwoBitsLsbFirst(const xcb_setup_t* setup, std::uint8_t depth) {
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return false;
    }
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats)) {
        // Depth alone does not give the storage size: depth 24 may be padded to 32 bits, so the
        // matching format decides.
        if (formats.data->depth == depth) {
            return formats.data->bits_per_pixel == 32;
        }
    }
    return false;
}

// X rectangles have 16-bit fields: positions must fit -32768 to 32767 and sizes 0 to 65535, or the
// casts change them.
xcb_rectangle_t toX(QRect r) {
    return {static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
            static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())};
}

} // namespace

struct X11BallPainter::Handles {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_pixmap_t ball = 0;
    xcb_gcontext_t copy = 0; // copies the ball, without exposure events
    xcb_gcontext_t fill = 0; // the background
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    QRect clip;

    ~Handles() {
        if (connection) {
            xcb_free_gc(connection, fill);
            xcb_free_gc(connection, copy);
            xcb_free_pixmap(connection, ball);
            // Sends the buffered free requests now; the connection itself stays open for Qt.
            xcb_flush(connection);
        }
    }
};

std::unique_ptr<X11BallPainter> X11BallPainter::create(const QWidget& widget, const QImage& ball,
                                                       const QColor& background) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !widget.window()) {
        return nullptr;
    }
    xcb_connection_t* c = x11->connection();
    // The top-level window is the drawing target, so move() takes coordinates relative to it, not
    // to the widget.
    const auto window = static_cast<xcb_window_t>(widget.window()->winId());
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Waits for the server's answer; a failed request yields a null reply, tested below.
    const Freed<xcb_get_geometry_reply_t> geometry{
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)};
    const Freed<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr)};
    if (!geometry || !attributes) {
        return nullptr;
    }
    const xcb_visualtype_t* visual = visualOf(setup, attributes->visual);
    // What QImage::Format_RGB32 holds: 0xffRRGGBB, lowest byte first.
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || visual->red_mask != 0xff0000 ||
        visual->green_mask != 0xff00 || visual->blue_mask != 0xff ||
        !thirtyTwoBitsLsbFirst(setup, geometry->depth)) {
        return nullptr;
    }
    auto handles = std::make_unique<Handles>();
    handles->connection = c;
    handles->window = window;
    // At 4 bytes a pixel the rows need no padding, so the whole buffer can be sent as it is: 20 by
    // 20 pixels make 1600 bytes.
    const QImage pixels = ball.convertToFormat(QImage::Format_RGB32);
    handles->width = static_cast<std::uint16_t>(pixels.width());
    handles->height = static_cast<std::uint16_t>(pixels.height());
    handles->ball = xcb_generate_id(c);
    // The pixmap takes the window's depth because xcb_copy_area requires both to match.
    xcb_create_pixmap(c, geometry->depth, handles->ball, window, handles->width, handles->height);
    handles->copy = xcb_generate_id(c);
    // With the default setting, copies would send NoExpose events back to the connection.
    const std::uint32_t noExposures[] = {0};
    xcb_create_gc(c, handles->copy, window, XCB_GC_GRAPHICS_EXPOSURES, noExposures);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, handles->ball, handles->copy, handles->width,
                  handles->height, 0, 0, 0, geometry->depth,
                  static_cast<std::uint32_t>(pixels.sizeInBytes()), pixels.constBits());
    handles->fill = xcb_generate_id(c);
    // Values must follow the order of the mask bits: foreground first, then graphics exposures.
    // The mask clears the alpha byte.
    const std::uint32_t fill[] = {background.rgb() & 0xffffff, 0};
    xcb_create_gc(c, handles->fill, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, fill);
    return std::make_unique<X11BallPainter>(std::move(handles));
}

X11BallPainter::X11BallPainter(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

X11BallPainter::~X11BallPainter() = default;

void X11BallPainter::move(QRect from, QRect to, QRect clip) {
    Handles& h = *handles_;
    // The clip persists in both contexts on the server, so it is sent again only when it changes.
    if (clip != h.clip) {
        h.clip = clip;
        const xcb_rectangle_t area = toX(clip);
        for (xcb_gcontext_t gc : {h.copy, h.fill}) {
            xcb_set_clip_rectangles(h.connection, XCB_CLIP_ORDERING_UNSORTED, gc, 0, 0, 1, &area);
        }
    }
    // What the ball leaves, then where it goes: no moment shows it in neither.
    std::vector<xcb_rectangle_t> left;
    // A 20 by 20 ball moving from x 100 to 103 leaves one strip 3 wide and 20 high; an unchanged
    // position leaves nothing to fill.
    for (const QRect& r : QRegion(from) - QRegion(to)) {
        left.push_back(toX(r));
    }
    if (!left.empty()) {
        xcb_poly_fill_rectangle(h.connection, h.window, h.fill,
                                static_cast<std::uint32_t>(left.size()), left.data());
    }
    xcb_copy_area(h.connection, h.ball, h.window, h.copy, 0, 0, static_cast<std::int16_t>(to.x()),
                  static_cast<std::int16_t>(to.y()), h.width, h.height);
    // xcb buffers requests, so without this the frame could wait unseen.
    xcb_flush(h.connection);
}

} // namespace ravolin::ui
