// The same control tree drawn by a plain GTK program on its main thread
// with cairo and pango: what the host's window is measured against.
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <string>

#include "control_tree.h"

namespace {

void colour(cairo_t* cr, std::uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        (argb >> 24) / 255.0);
}

std::string utf8(const std::wstring& w) {
  gchar* s = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(w.c_str()), static_cast<glong>(w.size()), nullptr,
                            nullptr, nullptr);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

gboolean draw(GtkWidget*, cairo_t* cr, gpointer) {
  PangoFontDescription* desc = pango_font_description_from_string("WenQuanYi Zen Hei");
  for (const auto& k : display_bench::control_tree()) {
    double w = k.right - k.left, h = k.bottom - k.top;
    colour(cr, k.background);
    cairo_rectangle(cr, k.left, k.top, w, h);
    cairo_fill(cr);
    colour(cr, k.border);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, k.left + 0.5, k.top + 0.5, w - 1, h - 1);
    cairo_stroke(cr);
    if (k.text.empty()) continue;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    std::string text = utf8(k.text);
    pango_layout_set_text(layout, text.c_str(), -1);
    pango_font_description_set_absolute_size(desc, k.font_size * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    cairo_save(cr);
    cairo_rectangle(cr, k.left, k.top, w, h);
    cairo_clip(cr);
    colour(cr, k.text_colour);
    cairo_move_to(cr, k.left, k.top + (h - th) / 2);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
  }
  pango_font_description_free(desc);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, display_bench::kWidth, display_bench::kHeight);
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "draw", G_CALLBACK(draw), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
