// The accessibility side of the display thread. Every desktop window's
// drawing area is a KovaArea, whose accessible (a KovaAreaAccessible) has one
// child object (a KovaNode) per control of the owner's latest snapshot, with
// the control's role, name, states, place (AtkComponent) and, for what takes
// a click, an action (AtkAction). A new snapshot updates the objects it
// already has (a control keeps its id) and tells the toolkit what changed,
// so a screen reader hears the focus move and a box being checked.
#include "accessible.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "desktop.h"
#include "painting.h"

namespace host::display::lib::a11y {
namespace {

std::atomic<bool> g_wanted{false};

struct NodeInfo;

// The display thread's record of a window: its area and its controls' objects.
struct AccWin {
  GtkWidget* area = nullptr;
  bool enabled = true;
  std::vector<AtkObject*> top;
};
std::map<HWND, AccWin>& windows() {
  static auto* m = new std::map<HWND, AccWin>;  // display thread only
  return *m;
}
AccWin* window_of(HWND h) {
  auto it = windows().find(h);
  return it == windows().end() ? nullptr : &it->second;
}

// ---- the controls' objects ----

struct NodeInfo {
  HWND h = nullptr;     // null once the window or the control is gone
  AccessibleNode data;  // without its children, which are `kids`
  std::vector<AtkObject*> kids;
  int index = 0;
};

struct KovaNode {
  AtkObject parent;
  NodeInfo* info;
};
struct KovaNodeClass {
  AtkObjectClass parent_class;
};

GType node_type();
NodeInfo* info_of(gpointer obj) { return reinterpret_cast<KovaNode*>(obj)->info; }
gpointer g_node_parent_class = nullptr;

AtkRole atk_role(AccessibleRole r) {
  switch (r) {
    case AccessibleRole::Label: return ATK_ROLE_LABEL;
    case AccessibleRole::PushButton: return ATK_ROLE_PUSH_BUTTON;
    case AccessibleRole::ToggleButton: return ATK_ROLE_TOGGLE_BUTTON;
    case AccessibleRole::CheckBox: return ATK_ROLE_CHECK_BOX;
    case AccessibleRole::RadioButton: return ATK_ROLE_RADIO_BUTTON;
    case AccessibleRole::PageTab: return ATK_ROLE_PAGE_TAB;
    case AccessibleRole::Text: return ATK_ROLE_ENTRY;
    case AccessibleRole::PasswordText: return ATK_ROLE_PASSWORD_TEXT;
    case AccessibleRole::Link: return ATK_ROLE_LINK;
    case AccessibleRole::List: return ATK_ROLE_LIST;
    case AccessibleRole::ListItem: return ATK_ROLE_LIST_ITEM;
    case AccessibleRole::ProgressBar: return ATK_ROLE_PROGRESS_BAR;
    case AccessibleRole::MenuItem: return ATK_ROLE_MENU_ITEM;
    case AccessibleRole::ColumnHeader: return ATK_ROLE_COLUMN_HEADER;
  }
  return ATK_ROLE_UNKNOWN;
}

bool editable(const AccessibleNode& n) {
  return (n.role == AccessibleRole::Text || n.role == AccessibleRole::PasswordText) &&
         !(n.states & (kAccReadOnly | kAccDisabled));
}

// Whether a person could use the control now: its window takes input too.
bool usable(const NodeInfo* n) {
  const AccWin* w = n->h ? window_of(n->h) : nullptr;
  return w && w->enabled && !(n->data.states & kAccDisabled);
}

gint node_n_children(AtkObject* obj) { return static_cast<gint>(info_of(obj)->kids.size()); }

AtkObject* node_ref_child(AtkObject* obj, gint i) {
  NodeInfo* n = info_of(obj);
  if (i < 0 || static_cast<size_t>(i) >= n->kids.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(n->kids[static_cast<size_t>(i)]));
}

gint node_index(AtkObject* obj) { return info_of(obj)->index; }

AtkStateSet* node_states(AtkObject* obj) {
  AtkStateSet* set = atk_state_set_new();
  NodeInfo* n = info_of(obj);
  if (!n->h) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  const unsigned s = n->data.states;
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (usable(n)) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (s & kAccFocusable) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (s & kAccFocused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (s & kAccChecked) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  if (s & kAccSelected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
  if (n->data.role == AccessibleRole::ListItem) atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
  if (n->data.role == AccessibleRole::Text || n->data.role == AccessibleRole::PasswordText) {
    atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
    if (editable(n->data)) atk_state_set_add_state(set, ATK_STATE_EDITABLE);
    if (s & kAccReadOnly) atk_state_set_add_state(set, ATK_STATE_READ_ONLY);
  }
  return set;
}

void node_finalize(GObject* obj) {
  NodeInfo* n = info_of(obj);
  for (AtkObject* k : n->kids) g_object_unref(k);
  delete n;
  G_OBJECT_CLASS(g_node_parent_class)->finalize(obj);
}

// ---- where a control is (AtkComponent) ----

void node_extents(AtkComponent* c, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
  NodeInfo* n = info_of(c);
  const RECT& r = n->data.rect;
  gint ox = 0, oy = 0;
  AccWin* w = n->h ? window_of(n->h) : nullptr;
  if (w && coords == ATK_XY_SCREEN)
    if (GdkWindow* gw = gtk_widget_get_window(w->area)) gdk_window_get_origin(gw, &ox, &oy);
  if (x) *x = ox + r.left;
  if (y) *y = oy + r.top;
  if (width) *width = r.right - r.left;
  if (height) *height = r.bottom - r.top;
}

void component_init(gpointer iface, gpointer) { static_cast<AtkComponentIface*>(iface)->get_extents = node_extents; }

// ---- what a control does (AtkAction): the click a person would make ----

bool clickable(const NodeInfo* n) { return usable(n) && (n->data.states & kAccClickable); }

gint node_n_actions(AtkAction* a) { return clickable(info_of(a)) ? 1 : 0; }

const gchar* node_action_name(AtkAction* a, gint i) { return i == 0 && clickable(info_of(a)) ? "click" : nullptr; }

gboolean node_do_action(AtkAction* a, gint i) {
  NodeInfo* n = info_of(a);
  if (i != 0 || !clickable(n)) return FALSE;
  const RECT& r = n->data.rect;
  const auto x = static_cast<WORD>((r.left + r.right) / 2), y = static_cast<WORD>((r.top + r.bottom) / 2);
  const LPARAM at = static_cast<LPARAM>(static_cast<DWORD>(x) | (static_cast<DWORD>(y) << 16));
  const HostCalls& calls = host_calls();
  calls.post(n->h, WM_MOUSEMOVE, 0, at);
  calls.post(n->h, WM_LBUTTONDOWN, MK_LBUTTON, at);
  calls.post(n->h, WM_LBUTTONUP, 0, at);
  return TRUE;
}

void action_init(gpointer iface, gpointer) {
  auto* a = static_cast<AtkActionIface*>(iface);
  a->get_n_actions = node_n_actions;
  a->get_name = node_action_name;
  a->do_action = node_do_action;
}

void node_class_init(gpointer klass, gpointer) {
  g_node_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = node_finalize;
  AtkObjectClass* a = ATK_OBJECT_CLASS(klass);
  a->get_n_children = node_n_children;
  a->ref_child = node_ref_child;
  a->get_index_in_parent = node_index;
  a->ref_state_set = node_states;
}

void node_init(GTypeInstance* obj, gpointer) { reinterpret_cast<KovaNode*>(obj)->info = new NodeInfo; }

GType node_type() {
  static GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(KovaNodeClass);
    info.class_init = node_class_init;
    info.instance_size = sizeof(KovaNode);
    info.instance_init = node_init;
    GType t = g_type_register_static(ATK_TYPE_OBJECT, "KovaNode", &info, GTypeFlags(0));
    const GInterfaceInfo component{component_init, nullptr, nullptr};
    const GInterfaceInfo action{action_init, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_COMPONENT, &component);
    g_type_add_interface_static(t, ATK_TYPE_ACTION, &action);
    return t;
  }();
  return type;
}

// ---- what a screen reader types into an edit (AtkEditableText) ----
//
// The text goes to the owner, as typing would; nothing of what the edit
// holds comes back (no AtkText), so a PIN typed this way is never read out.

bool takes_text(const NodeInfo* n) { return usable(n) && editable(n->data); }

void edit_set_text(AtkEditableText* e, const gchar* text) {
  NodeInfo* n = info_of(e);
  if (!takes_text(n)) return;
  std::wstring t;
  for (const gchar* p = text; p && *p; p = g_utf8_next_char(p)) t += static_cast<wchar_t>(g_utf8_get_char(p));
  host_calls().set_text(n->h, n->data.id, t);
}

void editable_init(gpointer iface, gpointer) {
  static_cast<AtkEditableTextIface*>(iface)->set_text_contents = edit_set_text;
}

// An edit's object: a node that also takes text.
GType edit_type() {
  static GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(KovaNodeClass);
    info.instance_size = sizeof(KovaNode);
    GType t = g_type_register_static(node_type(), "KovaEditNode", &info, GTypeFlags(0));
    const GInterfaceInfo editable{editable_init, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_EDITABLE_TEXT, &editable);
    return t;
  }();
  return type;
}

// ---- keeping the objects in step with the snapshots ----

void sync_children(AtkObject* parent, HWND h, std::vector<AtkObject*>* kids, std::vector<AccessibleNode>* nodes);

// The object is no longer shown: what still holds it reads it as defunct.
void retire(AtkObject* obj) {
  NodeInfo* n = info_of(obj);
  if (!n->h) return;
  n->h = nullptr;
  atk_object_notify_state_change(obj, ATK_STATE_DEFUNCT, TRUE);
  for (AtkObject* k : n->kids) retire(k);
}

void update(AtkObject* obj, AccessibleNode* node) {
  NodeInfo* n = info_of(obj);
  const unsigned was = n->data.states, now = node->states;
  if (node->name != n->data.name) atk_object_set_name(obj, utf8(node->name).c_str());
  std::vector<AccessibleNode> children = std::move(node->children);
  node->children.clear();
  n->data = std::move(*node);
  const struct {
    unsigned bit;
    AtkStateType state;
    bool inverse;
  } changes[] = {{kAccFocused, ATK_STATE_FOCUSED, false},
                 {kAccChecked, ATK_STATE_CHECKED, false},
                 {kAccSelected, ATK_STATE_SELECTED, false},
                 {kAccDisabled, ATK_STATE_ENABLED, true},
                 {kAccDisabled, ATK_STATE_SENSITIVE, true}};
  for (const auto& c : changes)
    if ((was ^ now) & c.bit) atk_object_notify_state_change(obj, c.state, ((now & c.bit) != 0) != c.inverse);
  sync_children(obj, n->h, &n->kids, &children);
}

AtkObject* make_node(AtkObject* parent, HWND h, int index, AccessibleNode* node) {
  const bool edit = node->role == AccessibleRole::Text || node->role == AccessibleRole::PasswordText;
  auto* obj = ATK_OBJECT(g_object_new(edit ? edit_type() : node_type(), nullptr));
  NodeInfo* n = info_of(obj);
  n->h = h;
  n->index = index;
  atk_object_set_parent(obj, parent);
  atk_object_set_role(obj, atk_role(node->role));
  atk_object_set_name(obj, utf8(node->name).c_str());
  std::vector<AccessibleNode> children = std::move(node->children);
  node->children.clear();
  n->data = std::move(*node);
  sync_children(obj, h, &n->kids, &children);
  return obj;
}

// The same controls in the same order keep their objects; otherwise the
// parent's children are made anew, and the toolkit hears of each change.
void sync_children(AtkObject* parent, HWND h, std::vector<AtkObject*>* kids, std::vector<AccessibleNode>* nodes) {
  bool same = kids->size() == nodes->size();
  for (size_t i = 0; same && i < nodes->size(); ++i) {
    const NodeInfo* n = info_of((*kids)[i]);
    same = n->data.id == (*nodes)[i].id && n->data.role == (*nodes)[i].role;
  }
  if (same) {
    for (size_t i = 0; i < nodes->size(); ++i) update((*kids)[i], &(*nodes)[i]);
    return;
  }
  for (size_t i = kids->size(); i-- > 0;) {
    AtkObject* old = (*kids)[i];
    g_signal_emit_by_name(parent, "children-changed::remove", static_cast<guint>(i), old);
    retire(old);
    g_object_unref(old);
  }
  kids->clear();
  for (size_t i = 0; i < nodes->size(); ++i) {
    kids->push_back(make_node(parent, h, static_cast<int>(i), &(*nodes)[i]));
    g_signal_emit_by_name(parent, "children-changed::add", static_cast<guint>(i), kids->back());
  }
}

// ---- the drawing area and its accessible ----

struct KovaArea {
  GtkDrawingArea parent;
};
struct KovaAreaClass {
  GtkDrawingAreaClass parent_class;
};
struct KovaAreaAccessible {
  GtkWidgetAccessible parent;
};
struct KovaAreaAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};
gpointer g_area_acc_parent_class = nullptr;

HWND hwnd_of_area(AtkObject* acc) {
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(acc));
  return w ? static_cast<HWND>(g_object_get_data(G_OBJECT(w), "kova-hwnd")) : nullptr;
}

// A screen reader looks at the program's windows for the first time: the
// owners publish from now on, and paint once more so that they do at once.
void first_look() {
  if (g_wanted.exchange(true)) return;
  for (auto& [h, w] : windows()) host_calls().exposed(h, nullptr);
}

gint area_n_children(AtkObject* acc) {
  first_look();
  AccWin* w = window_of(hwnd_of_area(acc));
  return w ? static_cast<gint>(w->top.size()) : 0;
}

AtkObject* area_ref_child(AtkObject* acc, gint i) {
  first_look();
  AccWin* w = window_of(hwnd_of_area(acc));
  if (!w || i < 0 || static_cast<size_t>(i) >= w->top.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(w->top[static_cast<size_t>(i)]));
}

void area_acc_initialize(AtkObject* acc, gpointer data) {
  ATK_OBJECT_CLASS(g_area_acc_parent_class)->initialize(acc, data);
  atk_object_set_role(acc, ATK_ROLE_FILLER);
}

void area_acc_class_init(gpointer klass, gpointer) {
  g_area_acc_parent_class = g_type_class_peek_parent(klass);
  AtkObjectClass* a = ATK_OBJECT_CLASS(klass);
  a->initialize = area_acc_initialize;
  a->get_n_children = area_n_children;
  a->ref_child = area_ref_child;
}

GType area_accessible_type() {
  static GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(KovaAreaAccessibleClass);
    info.class_init = area_acc_class_init;
    info.instance_size = sizeof(KovaAreaAccessible);
    return g_type_register_static(GTK_TYPE_WIDGET_ACCESSIBLE, "KovaAreaAccessible", &info, GTypeFlags(0));
  }();
  return type;
}

void area_class_init(gpointer klass, gpointer) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), area_accessible_type());
}

GType area_type() {
  static GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(KovaAreaClass);
    info.class_init = area_class_init;
    info.instance_size = sizeof(KovaArea);
    return g_type_register_static(GTK_TYPE_DRAWING_AREA, "KovaArea", &info, GTypeFlags(0));
  }();
  return type;
}

void apply(HWND h, std::vector<AccessibleNode>* nodes) {
  AccWin* w = window_of(h);
  if (!w) return;
  AtkObject* acc = gtk_widget_get_accessible(w->area);
  sync_children(acc, h, &w->top, nodes);
}

}  // namespace

GtkWidget* make_area(HWND h) {
  GtkWidget* area = GTK_WIDGET(g_object_new(area_type(), nullptr));
  g_object_set_data(G_OBJECT(area), "kova-hwnd", h);
  windows()[h].area = area;
  return area;
}

void forget(HWND h) {
  AccWin* w = window_of(h);
  if (!w) return;
  for (AtkObject* obj : w->top) {
    retire(obj);
    g_object_unref(obj);
  }
  windows().erase(h);
}

void enable(HWND h, bool enabled) {
  if (AccWin* w = window_of(h)) w->enabled = enabled;
}

bool wanted() { return g_wanted.load(std::memory_order_relaxed); }

void publish(HWND h, std::vector<AccessibleNode> nodes) {
  run_on_display([h, nodes = std::move(nodes)]() mutable { apply(h, &nodes); });
}

}  // namespace host::display::lib::a11y
