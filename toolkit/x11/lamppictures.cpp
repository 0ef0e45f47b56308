#include "lamppictures_p.h"

#include "connection_p.h"
#include "convert.h"
#include "disccache.h"
#include "requesterrors_p.h"
#include "xcbreply.h"

#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QtEndian>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace tk::x11 {

namespace {

// Which windows are drawn from pictures, and what went wrong with them:
// QT_LOGGING_RULES="lane.pictures.debug=true".
Q_LOGGING_CATEGORY(lcPictures, "lane.pictures", QtInfoMsg)

bool disabled = false;

// The only depth served: 24 bits of colour in a 32-bit pixel, as QImage's
// RGB32 holds them.
constexpr std::uint8_t Depth = 24;

// A window of lamps at scale 2 holds well under a megabyte; past this (at
// scales near the 32 the program allows) discs go as client pixels.
constexpr std::size_t Budget = std::size_t(16) << 20;
constexpr qsizetype MostPictures = 1024;

// Errors logged per native window; another client destroying it makes a
// tick's worth before drawing stops.
constexpr int MostErrorsLogged = 8;

// What a disc shows before it is first drawn: no colour has its top byte set.
constexpr Colour NotDrawn = 0xFF000000;

// Whether the X server holds the visual's pixels as QImage's RGB32 does.
bool servable(const xcb_setup_t* setup, xcb_visualid_t visual, std::uint8_t depth)
{
    if (depth != Depth)
        return false;
    const std::uint8_t ours
        = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST;
    if (setup->image_byte_order != ours)
        return false;
    bool format = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == Depth)
            format = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
    }
    if (!format)
        return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
            if (d.data->depth != depth)
                continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == visual)
                    return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR
                        && v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00
                        && v.data->blue_mask == 0xFF;
            }
        }
    }
    return false;
}

// A colour as such a visual's pixel.
std::uint32_t pixelOf(Colour colour)
{
    return toQColor(colour).rgb() & 0xFFFFFF;
}

xcb_rectangle_t toX(const QRect& rect)
{
    return { std::int16_t(rect.x()), std::int16_t(rect.y()), std::uint16_t(rect.width()),
        std::uint16_t(rect.height()) };
}

QDebug operator<<(QDebug debug, const xcb_generic_error_t& error)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "X error " << error.error_code << " of request " << error.major_code << "."
                    << error.minor_code << " on " << Qt::hex << Qt::showbase << error.resource_id;
    return debug;
}

} // namespace

struct LampPictures::State final : ErrorSink {
    QString name;
    Colour background = 0;
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0; // none while not attached
    xcb_window_t root = 0;
    xcb_gcontext_t gc = 0;
    // The window failed a drawing request (another client destroyed it):
    // nothing more goes to it until a new one is attached.
    bool gone = false;
    int errorsLogged = 0;

    struct Picture {
        xcb_pixmap_t pixmap; // 0: none could be had, the disc goes as pixels
        std::size_t bytes;
        quint64 lastUse;
    };
    struct KeyHash {
        std::size_t operator()(const DiscCache::Key& key) const { return qHash(key); }
    };
    // Node-based: a draw holds on to the pictures it has just made.
    std::unordered_map<DiscCache::Key, Picture, KeyHash> pictures;
    std::size_t bytes = 0;
    quint64 draws = 0;

    // The layout drawn in, and what the window shows of each disc.
    int layout = -1;
    std::vector<Colour> drawn;
    // Per disc, where its image goes and its last two pictures: a
    // flashing disc finds either at once, with nothing looked up by key.
    // (Only making a picture counts as a use for the budget: one that
    // makes room may free a remembered picture, and forgets them all.)
    struct Memo {
        Colour colour = NotDrawn;
        xcb_pixmap_t pixmap = 0; // 0: the disc goes as client pixels
    };
    struct Target {
        xcb_rectangle_t rect;
        std::array<Memo, 2> memo;
    };
    std::vector<Target> targets;

    // A draw's work, kept from one to the next.
    std::vector<xcb_rectangle_t> fills;
    std::vector<std::size_t> waiting; // for pictures still to be made

    // The batch being sent, for RequestErrors.
    bool sending = false;
    unsigned first = 0;
    unsigned last = 0;

    void sent(xcb_void_cookie_t cookie)
    {
        if (!sending)
            first = cookie.sequence;
        sending = true;
        last = cookie.sequence;
    }
    void endBatch()
    {
        if (sending)
            RequestErrors::note(first, last, this);
        sending = false;
    }

    void failed(const xcb_generic_error_t& error) override
    {
        if (gone)
            return;
        if (error.resource_id == window
            && (error.error_code == XCB_DRAWABLE || error.error_code == XCB_WINDOW)) {
            qCDebug(lcPictures) << name << error << ": the window is gone, nothing more is drawn"
                                << "into it";
            gone = true;
            return;
        }
        if (errorsLogged < MostErrorsLogged)
            qCDebug(lcPictures) << name << error;
        ++errorsLogged;
    }

    template <typename Send> void put(xcb_drawable_t to, const QImage& image, QPoint at, Send send)
    {
        const QImage pixels = image.format() == QImage::Format_RGB32
            ? image
            : image.convertToFormat(QImage::Format_RGB32);
        // In bands of rows that each fit one request, its header aside.
        const std::size_t limit = std::size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
        const std::size_t line = std::size_t(pixels.bytesPerLine());
        const int band = std::max(1, int(limit / line));
        for (int y = 0; y < pixels.height(); y += band) {
            const int rows = std::min(band, pixels.height() - y);
            send(c, XCB_IMAGE_FORMAT_Z_PIXMAP, to, gc, std::uint16_t(pixels.width()),
                std::uint16_t(rows), std::int16_t(at.x()), std::int16_t(at.y() + y), 0, Depth,
                std::uint32_t(std::size_t(rows) * line), pixels.constScanLine(y));
        }
    }

    void putUnchecked(const QImage& image, QPoint at)
    {
        put(window, image, at, [this](auto... arguments) { sent(xcb_put_image(arguments...)); });
    }

    // Disc i's picture in colour from its memo: false if it has no memo of
    // it.
    bool remembered(std::size_t i, Colour colour, xcb_pixmap_t* pixmap)
    {
        std::array<Memo, 2>& memo = targets[i].memo;
        if (memo[0].colour == colour) {
            *pixmap = memo[0].pixmap;
            return true;
        }
        if (memo[1].colour == colour) {
            std::swap(memo[0], memo[1]);
            *pixmap = memo[0].pixmap;
            return true;
        }
        return false;
    }

    void remember(std::size_t i, Colour colour, xcb_pixmap_t pixmap)
    {
        std::array<Memo, 2>& memo = targets[i].memo;
        memo[1] = memo[0];
        memo[0] = { colour, pixmap };
    }

    void forget()
    {
        for (Target& target : targets)
            target.memo = {};
    }

    void release(const Picture& picture)
    {
        if (picture.pixmap)
            xcb_free_pixmap(c, picture.pixmap);
        bytes -= picture.bytes;
    }

    // Frees the pictures this draw does not use, the least recently used
    // first, until one of size more fits.
    void makeRoom(std::size_t size)
    {
        std::vector<std::pair<quint64, DiscCache::Key>> unused;
        for (const auto& [key, picture] : pictures) {
            if (picture.lastUse < draws)
                unused.emplace_back(picture.lastUse, key);
        }
        std::sort(unused.begin(), unused.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [lastUse, key] : unused) {
            if (bytes + size <= Budget && qsizetype(pictures.size()) < MostPictures)
                break;
            const auto found = pictures.find(key);
            release(found->second);
            pictures.erase(found);
            forget();
        }
    }

    // The picture of a disc in colour at place, made if there is none yet:
    // its requests' cookies go to checks.
    Picture& obtain(Colour colour, const DiscPlacement& place,
        std::vector<std::pair<Picture*, std::vector<xcb_void_cookie_t>>>& checks)
    {
        const DiscCache::Key key = DiscCache::keyFor(colour, background, place);
        if (const auto found = pictures.find(key); found != pictures.end())
            return found->second;
        const QImage& image = DiscCache::instance().disc(colour, background, place);
        const std::size_t size = std::size_t(image.width()) * std::size_t(image.height()) * 4;
        if (bytes + size > Budget || qsizetype(pictures.size()) >= MostPictures)
            makeRoom(size);
        if (bytes + size > Budget || qsizetype(pictures.size()) >= MostPictures) {
            qCDebug(lcPictures) << name << "past its budget: a picture of" << image.size()
                                << "goes as client pixels";
            return pictures.try_emplace(key, Picture { 0, 0, draws }).first->second;
        }
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        std::vector<xcb_void_cookie_t> cookies { xcb_create_pixmap_checked(c, Depth, pixmap, window,
            std::uint16_t(image.width()), std::uint16_t(image.height())) };
        put(pixmap, image, QPoint(), [&cookies](auto... arguments) {
            cookies.push_back(xcb_put_image_checked(arguments...));
        });
        bytes += size;
        Picture& made = pictures.try_emplace(key, Picture { pixmap, size, draws }).first->second;
        checks.emplace_back(&made, std::move(cookies));
        return made;
    }

    // The pictures just made, checked with one round trip for all: the
    // first check waits for the server once, for every request sent so
    // far, and the others find their answers in.
    void check(std::vector<std::pair<Picture*, std::vector<xcb_void_cookie_t>>>& checks)
    {
        for (auto& [picture, cookies] : checks) {
            bool ok = true;
            for (const xcb_void_cookie_t& cookie : cookies) {
                if (XReply<xcb_generic_error_t> error { xcb_request_check(c, cookie) }) {
                    qCDebug(lcPictures) << name << *error << ": a picture goes as client pixels";
                    ok = false;
                }
            }
            if (!ok) {
                release(*picture);
                *picture = { 0, 0, draws };
            }
        }
        qCDebug(lcPictures) << name << "made" << checks.size() << "pictures;" << bytes
                            << "bytes held in the X server";
    }

    void copy(std::size_t i, xcb_pixmap_t pixmap, Colour colour, const DiscPlacement& place)
    {
        const xcb_rectangle_t& to = targets[i].rect;
        if (pixmap)
            sent(xcb_copy_area(c, pixmap, window, gc, 0, 0, to.x, to.y, to.width, to.height));
        else
            putUnchecked(DiscCache::instance().disc(colour, background, place), QPoint(to.x, to.y));
    }

    void dropAll()
    {
        for (const auto& [key, picture] : pictures)
            release(picture);
        pictures.clear();
        forget();
        if (gc)
            xcb_free_gc(c, gc);
        gc = 0;
    }
};

void LampPictures::disable()
{
    disabled = true;
}

bool LampPictures::enabled()
{
    return !disabled;
}

LampPictures::LampPictures(QString name, Colour background)
    : d_(std::make_unique<State>())
{
    d_->name = std::move(name);
    d_->background = background;
}

LampPictures::~LampPictures()
{
    RequestErrors::forget(d_.get());
    // Gone with the connection, if the program is ending.
    if (d_->c && d_->c == connection() && !xcb_connection_has_error(d_->c))
        d_->dropAll();
}

bool LampPictures::attach(std::uintptr_t id)
{
    State& s = *d_;
    s.window = 0;
    s.gone = false;
    s.errorsLogged = 0;
    s.drawn.clear();
    xcb_connection_t* c = connection();
    if (!c || disabled || !id)
        return false;
    if (s.c && s.c != c) {
        s.pictures.clear(); // another connection's, gone with it
        s.forget();
        s.bytes = 0;
        s.gc = 0;
    }
    s.c = c;
    const auto w = xcb_window_t(id);
    const auto geometryAsked = xcb_get_geometry(c, w);
    const auto attributesAsked = xcb_get_window_attributes(c, w);
    XReply<xcb_generic_error_t> error;
    const auto geometry = xReply(xcb_get_geometry_reply, c, geometryAsked, &error);
    const auto attributes
        = xReply(xcb_get_window_attributes_reply, c, attributesAsked, error ? nullptr : &error);
    if (!geometry || !attributes) {
        if (error)
            qCDebug(lcPictures) << s.name << "keeps the painter:" << *error;
        return false;
    }
    if (!servable(xcb_get_setup(c), attributes->visual, geometry->depth)) {
        qCDebug(lcPictures) << s.name << "keeps the painter: its visual" << Qt::hex
                            << attributes->visual << Qt::dec << "of depth" << geometry->depth
                            << "is not one the pictures serve";
        return false;
    }
    // Pictures belong to a screen: those of another are of no use here.
    if (s.root != geometry->root)
        s.dropAll();
    s.root = geometry->root;
    if (!s.gc) {
        s.gc = xcb_generate_id(c);
        // No exposure events for copies: nothing comes back from a tick.
        const std::uint32_t values[] = { pixelOf(s.background), 0 };
        XReply<xcb_generic_error_t> failed(xcb_request_check(c,
            xcb_create_gc_checked(
                c, s.gc, w, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values)));
        if (failed) {
            qCDebug(lcPictures) << s.name << "keeps the painter:" << *failed;
            s.gc = 0;
            return false;
        }
    }
    s.window = w;
    qCDebug(lcPictures) << s.name << "drawn from pictures in the X server, window" << Qt::hex
                        << Qt::showbase << w;
    return true;
}

bool LampPictures::attachedTo(std::uintptr_t window) const
{
    return d_->window && d_->window == xcb_window_t(window);
}

void LampPictures::drawAll(
    const std::vector<DiscState>& discs, DiscPainter& layout, QSize size, qreal ratio)
{
    draw(discs, layout, size, ratio, true);
}

void LampPictures::drawChanged(
    const std::vector<DiscState>& discs, DiscPainter& layout, QSize size, qreal ratio)
{
    draw(discs, layout, size, ratio, false);
}

void LampPictures::draw(
    const std::vector<DiscState>& discs, DiscPainter& layout, QSize size, qreal ratio, bool all)
{
    State& s = *d_;
    if (!s.window || s.gone)
        return;
    layout.layOutFor(discs, size, ratio);
    if (layout.layouts() != s.layout || s.drawn.size() != discs.size()) {
        s.layout = layout.layouts();
        s.targets.resize(discs.size());
        for (std::size_t i = 0; i < discs.size(); ++i)
            s.targets[i] = { toX(layout.place(i).rect), {} };
        all = true;
    }
    if (all) {
        s.drawn.assign(discs.size(), NotDrawn);
        // The ground first, whole: a pixel past the window's scaled size
        // leaves out nothing, and the server clips it.
        const xcb_rectangle_t ground = toX(QRect(0, 0, int(std::ceil(size.width() * ratio)) + 1,
            int(std::ceil(size.height() * ratio)) + 1));
        s.sent(xcb_poly_fill_rectangle(s.c, s.window, s.gc, 1, &ground));
    }
    ++s.draws;

    // A lone disc is copied from its picture, or filled in the window's
    // colour; those whose images overlap are rendered by the painter.
    s.fills.clear();
    s.waiting.clear();
    QRect rendered;
    for (std::size_t i = 0; i < discs.size(); ++i) {
        const Colour fill = discs[i].fill;
        if (fill == s.drawn[i])
            continue;
        xcb_pixmap_t pixmap = 0;
        if (!layout.lone(i)) {
            rendered |= layout.place(i).rect;
        } else if (fill == s.background) {
            if (!all)
                s.fills.push_back(s.targets[i].rect);
        } else if (s.remembered(i, fill, &pixmap)) {
            s.copy(i, pixmap, fill, layout.place(i));
        } else {
            s.waiting.push_back(i);
        }
    }
    // Pictures not yet at hand: found or made, then checked all at once.
    std::vector<std::pair<State::Picture*, std::vector<xcb_void_cookie_t>>> made;
    for (std::size_t i : s.waiting)
        s.obtain(discs[i].fill, layout.place(i), made).lastUse = s.draws;
    if (!made.empty())
        s.check(made);
    for (std::size_t i : s.waiting) {
        // Found again, now checked.
        const xcb_pixmap_t pixmap = s.obtain(discs[i].fill, layout.place(i), made).pixmap;
        s.remember(i, discs[i].fill, pixmap);
        s.copy(i, pixmap, discs[i].fill, layout.place(i));
    }
    if (!s.fills.empty())
        s.sent(xcb_poly_fill_rectangle(
            s.c, s.window, s.gc, std::uint32_t(s.fills.size()), s.fills.data()));
    if (!rendered.isEmpty()) {
        QImage image(rendered.size(), QImage::Format_RGB32);
        QPainter painter(&image);
        painter.translate(-rendered.topLeft());
        layout.paint(painter, rendered, discs, s.background, size, ratio);
        painter.end();
        s.putUnchecked(image, rendered.topLeft());
    }
    s.endBatch();
    xcb_flush(s.c);
    for (std::size_t i = 0; i < discs.size(); ++i)
        s.drawn[i] = discs[i].fill;
}

std::size_t LampPictures::bytes() const
{
    return d_->bytes;
}

} // namespace tk::x11
