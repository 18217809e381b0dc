// The tray's pictures as a panel gets them: read back from the item over a private bus, laid
// on a dark (#000000, LXQt's dark panel) and a light (#f0f0f0) panel, where each must stand
// out. The themed icon is drawn the way each kind of panel draws it: a symbolic one in the
// panel's own text colour (GNOME Shell, Plasma), any other as its file says (LXQt, Xfce).
//
// With ORVANEL_TRAY_SCREENSHOTS set to a folder, the test also writes what it laid out there:
//   ORVANEL_TRAY_SCREENSHOTS=$PWD/docs/screenshots xvfb-run -a build-test/app/src/main/tray_picture_test
// gives tray-panel-dark.png and tray-panel-light.png.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <vector>

#include "main/tray.h"
#include "main/tray_pictures.h"
#include "testing/private_bus.h"
#include "tray_sni/sni_tray.h"
#include "tray_sni/testing/sni_watcher.h"

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using tray::testing::spin_until;

struct Rgb {
  double r, g, b;
};

struct Panel {
  const char* name;
  Rgb background;
  Rgb text;  // the colour a panel paints symbolic icons in
};

constexpr Panel kPanels[] = {{"dark", {0x00, 0x00, 0x00}, {0xff, 0xff, 0xff}},
                             {"light", {0xf0, 0xf0, 0xf0}, {0x23, 0x26, 0x29}}};

double luminance(const Rgb& c) {
  auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast(const Rgb& a, const Rgb& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A picture in straight RGBA, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The share of the picture's pixels that, laid on the panel, stand out from it at least 3:1.
double standing_out(const Picture& picture, const Rgb& background) {
  int strong = 0;
  for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
    const double a = picture.rgba[i + 3] / 255.0;
    const Rgb over{picture.rgba[i] * a + background.r * (1 - a), picture.rgba[i + 1] * a + background.g * (1 - a),
                   picture.rgba[i + 2] * a + background.b * (1 - a)};
    if (contrast(over, background) >= 3.0)
      ++strong;
  }
  return static_cast<double>(strong) / (picture.width * picture.height);
}

// The item's IconPixmap entries as the host reads them (ARGB32, network byte order).
std::vector<Picture> read_pixmaps(GVariant* pixmaps) {
  std::vector<Picture> out;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    Picture picture{width, height, std::vector<std::uint8_t>(size)};
    for (gsize p = 0; p + 3 < size; p += 4) {
      picture.rgba[p] = argb[p + 1];
      picture.rgba[p + 1] = argb[p + 2];
      picture.rgba[p + 2] = argb[p + 3];
      picture.rgba[p + 3] = argb[p];
    }
    g_variant_unref(bytes);
    out.push_back(std::move(picture));
  }
  return out;
}

Picture from_pixbuf(GdkPixbuf* pixbuf) {
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  Picture picture{gdk_pixbuf_get_width(rgba), gdk_pixbuf_get_height(rgba), {}};
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  for (int y = 0; y < picture.height; ++y)
    picture.rgba.insert(picture.rgba.end(), pixels + y * stride, pixels + y * stride + picture.width * 4);
  g_object_unref(rgba);
  return picture;
}

// The themed icon as a panel draws it: found by name under the theme folder; a symbolic one's
// shapes painted in the panel's text colour, any other drawn as it is.
Picture draw_themed(const std::string& theme_folder, const std::string& name, int size, const Rgb& colour) {
  const fs::path file = fs::path(theme_folder) / "hicolor/scalable/status" / (name + ".svg");
  std::ifstream in(file);
  std::string svg(std::istreambuf_iterator<char>(in), {});
  Picture picture;
  if (svg.empty())
    return picture;
  GInputStream* stream = g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream_at_scale(stream, size, size, TRUE, nullptr, nullptr);
  g_object_unref(stream);
  if (pixbuf == nullptr)
    return picture;
  picture = from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  if (!name.ends_with("-symbolic"))
    return picture;
  for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
    picture.rgba[i] = static_cast<std::uint8_t>(colour.r);
    picture.rgba[i + 1] = static_cast<std::uint8_t>(colour.g);
    picture.rgba[i + 2] = static_cast<std::uint8_t>(colour.b);
  }
  return picture;
}

// What a panel that takes pixels shows at `size`: the smallest picture at least that large.
const Picture& pick(const std::vector<Picture>& pictures, int size) {
  const Picture* best = &pictures.back();
  for (const auto& p : pictures) {
    if (p.width >= size && p.width < best->width)
      best = &p;
  }
  return *best;
}

// Lays the pictures side by side on a strip of the panel's colour and writes it as a PNG.
void write_panel(const fs::path& file, const Panel& panel, const std::vector<Picture>& row, int height) {
  const int gap = height / 2;
  int width = gap;
  for (const auto& p : row)
    width += p.width + gap;
  GdkPixbuf* strip = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  const guint32 fill = (static_cast<guint32>(panel.background.r) << 24) |
                       (static_cast<guint32>(panel.background.g) << 16) |
                       (static_cast<guint32>(panel.background.b) << 8) | 0xff;
  gdk_pixbuf_fill(strip, fill);
  int x = gap;
  for (const auto& p : row) {
    GdkPixbuf* picture = gdk_pixbuf_new_from_data(p.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, p.width, p.height,
                                                  p.width * 4, nullptr, nullptr);
    const int y = (height - p.height) / 2;
    gdk_pixbuf_composite(picture, strip, x, y, p.width, p.height, x, y, 1, 1, GDK_INTERP_NEAREST, 255);
    g_object_unref(picture);
    x += p.width + gap;
  }
  gdk_pixbuf_save(strip, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(strip);
}

class TrayPictureTest : public ::testing::Test {
 protected:
  TrayPictureTest() {
    std::string pattern = (fs::temp_directory_path() / "ov-tray-icons-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  ~TrayPictureTest() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  GVariant* property(tray::testing::Watcher& watcher, tray::SniTray& item, const char* name) {
    return watcher.property(item.bus_name(), name);
  }

  fs::path folder_;
};

// Each kind of panel, light and dark, idle and connected: the name the item gives and its
// pixels stand out. A symbolic icon drawn as it is (its fixed #232629) would be lost on a
// dark Qt panel.
TEST_F(TrayPictureTest, BothStatesStandOutOnEveryKindOfPanelDarkAndLight) {
  ov::testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  tray::testing::Watcher watcher(bus.address());
  ASSERT_TRUE(watcher.start());
  tray::SniTrayOptions options;
  options.bus_address = bus.address();
  auto started = tray::SniTray::start(std::move(options));
  ASSERT_TRUE(started) << started.error().text;
  auto& item = **started;
  ASSERT_TRUE(spin_until([&] { return item.registered(); }));

  std::map<std::string, std::vector<Picture>> shown;  // by panel, the row of the screenshot
  for (const char* desktop : {"XFCE", "LXQt", "ubuntu:GNOME", "KDE"}) {
    SCOPED_TRACE(desktop);
    App app;
    app.icon_theme = write_tray_icon_theme(folder_ / "icons");
    ASSERT_TRUE(app.icon_theme);
    app.tray_symbolic = panel_recolours_symbolic_icons(desktop);
    for (bool connected : {false, true}) {
      SCOPED_TRACE(connected ? "connected" : "idle");
      ASSERT_TRUE(item.set_icon(tray_icon(app, connected)));

      GVariant* name = property(watcher, item, "IconName");
      GVariant* theme = property(watcher, item, "IconThemePath");
      GVariant* pixmaps = property(watcher, item, "IconPixmap");
      ASSERT_TRUE(name && theme && pixmaps);
      const std::string icon_name = g_variant_get_string(name, nullptr);
      const std::string theme_folder = g_variant_get_string(theme, nullptr);
      const auto pictures = read_pixmaps(pixmaps);
      g_variant_unref(name);
      g_variant_unref(theme);
      g_variant_unref(pixmaps);
      EXPECT_EQ(icon_name.ends_with("-symbolic"), app.tray_symbolic) << icon_name;
      // Panels from 16 pixels (GNOME's top bar) to 64 (a large hi-dpi panel) find a picture.
      ASSERT_GE(pictures.size(), 3u);
      EXPECT_LE(pictures.front().width, 16);
      EXPECT_GE(pictures.back().width, 64);

      for (const auto& panel : kPanels) {
        SCOPED_TRACE(panel.name);
        // At least a tenth of the square stands out 3:1: the phone's outline at every size.
        for (const auto& picture : pictures) {
          EXPECT_GE(standing_out(picture, panel.background), 0.1) << picture.width << " px";
        }
        const Picture themed = draw_themed(theme_folder, icon_name, 22, panel.text);
        ASSERT_EQ(themed.width, 22) << theme_folder << " has no " << icon_name;
        EXPECT_GE(standing_out(themed, panel.background), 0.1);
        if (std::string_view(desktop) == "LXQt" || std::string_view(desktop) == "KDE") {
          shown[panel.name].push_back(themed);
          shown[panel.name].push_back(draw_themed(theme_folder, icon_name, 44, panel.text));
          if (std::string_view(desktop) == "LXQt") {
            shown[panel.name].push_back(pick(pictures, 22));
            shown[panel.name].push_back(pick(pictures, 44));
          }
        }
      }
    }
  }

  if (const char* out = std::getenv("ORVANEL_TRAY_SCREENSHOTS")) {
    for (const auto& panel : kPanels)
      write_panel(fs::path(out) / (std::string("tray-panel-") + panel.name + ".png"), panel, shown[panel.name], 64);
  }
}

// The desktops whose panels recolour symbolic icons, as XDG_CURRENT_DESKTOP names them.
TEST(PanelRecolours, OnlyGnomeShellAndPlasma) {
  for (const auto& [desktop, recolours] : std::vector<std::pair<std::string, bool>>{
           {"GNOME", true}, {"ubuntu:GNOME", true}, {"KDE", true}, {"XFCE", false},
           {"LXQt", false}, {"X-Cinnamon", false}, {"", false}, {"GNOME-Flashback:GNOME", true},
           {"MATE", false}, {"KDEX", false}}) {
    EXPECT_EQ(panel_recolours_symbolic_icons(desktop), recolours) << desktop;
  }
}

}  // namespace
}  // namespace ov::app
