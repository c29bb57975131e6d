/*
 * Publishes a tray icon and its menu on D-Bus through GLib, answers hosts' calls and property
 * reads, and passes clicks on to the program's handlers. `create` connects, exports both objects,
 * then claims a bus name and watches for the watcher; the callbacks for those two events call
 * `try_register`, which sends the registration once both have happened. They all share one
 * `State`, held by a counted reference per GLib registration or pending call, so it can outlive
 * the `StatusNotifierItem`. Its mutex is released before a program handler runs, because a handler
 * may call back into this object.
 */
#include "tray/tray.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

namespace qm::tray {

namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* ITEM_IFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_IFACE = "com.canonical.dbusmenu";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";

// GLib parses this at run time. GDBus checks a call's arguments against these signatures before
// `on_item_call` sees it, so the format strings used there must match them. `create` picks the
// interfaces by position, item first and menu second, so their order matters too.
constexpr const char* INTROSPECTION = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>
)XML";

// Counts the items made by this process, so that two of them, even when made on different threads,
// claim different bus names.
std::atomic<unsigned> item_counter{0};

}  // namespace

// Everything the GLib callbacks need, kept apart from the public object so that a late callback
// still finds it. `m` guards the tooltip and the flags, which change while the item runs; `spec`
// and `options` are filled in by `create` and not changed afterwards. The GLib handles are set by
// `create` and released by the destructor.
struct StatusNotifierItem::State {
  mutable std::mutex m;
  shell::TraySpec spec;  // handlers and menu; the menu does not change
  Options options;
  std::optional<std::string> tooltip;
  std::string bus_name;
  // Set and cleared by the bus name callbacks. Together with `watcher_present` it decides whether
  // a registration can be sent; the two may become true in either order.
  bool name_acquired = false;
  bool watcher_present = false;
  bool registered = false;
  // Set once, by the destructor, and not cleared again. From then on clicks are answered but reach
  // no handler, and no new registration is sent.
  bool closed = false;

  GDBusConnection* conn = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint item_reg = 0;
  guint menu_reg = 0;
  guint own_id = 0;
  guint watch_id = 0;

  // dbusmenu ids: 0 is the root, item i has id i + 1.
  const shell::TrayMenuItem* item_by_dbus_id(int id) const {
    // With three menu items, ids 1 to 3 give `menu[0]` to `menu[2]`, while 0, 4 and negative ids
    // give null. The root is therefore null here as well, and callers that accept it must test for
    // 0 themselves.
    if (id < 1 || static_cast<std::size_t>(id) > spec.menu.size()) return nullptr;
    return &spec.menu[static_cast<std::size_t>(id - 1)];
  }
};

namespace {

using State = StatusNotifierItem::State;
using SharedState = std::shared_ptr<State>;

State* state_of(gpointer user_data) { return static_cast<SharedState*>(user_data)->get(); }
// GLib's user data is a plain pointer, so a counted reference is put on the heap and its address
// handed over. Each `hold` needs exactly one matching delete: `release` where GLib takes a destroy
// function, `on_registered` for the asynchronous call.
gpointer hold(const SharedState& s) { return new SharedState(s); }
void release(gpointer p) { delete static_cast<SharedState*>(p); }

// An array without children has nothing to infer its type from, so the element type is given
// explicitly.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Builds the icon property as a list of at most one picture. A missing, switched off or malformed
// picture gives an empty list rather than an error, so the host can still read the property.
GVariant* pixmaps(const State& s) {
  if (!s.spec.with_icon || !s.options.picture) return empty_pixmaps();
  const auto& p = *s.options.picture;
  // The buffer must hold exactly four bytes a pixel: a 2 by 2 picture needs 16. Both sides are
  // widened before multiplying so that the product is not computed in `int`.
  if (p.width <= 0 || p.height <= 0 ||
      p.rgba.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4)
    return empty_pixmaps();
  // ARGB32 in network byte order.
  std::vector<std::uint8_t> argb(p.rgba.size());
  // Alpha moves from last to first: the RGBA bytes 10 20 30 FF become FF 10 20 30. Writing single
  // bytes gives network order on any machine.
  for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
    argb[i] = p.rgba[i + 3];
    argb[i + 1] = p.rgba[i];
    argb[i + 2] = p.rgba[i + 1];
    argb[i + 3] = p.rgba[i + 2];
  }
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&b, "(ii@ay)", p.width, p.height,
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  return g_variant_builder_end(&b);
}

// Example: "save_as" becomes "save__as", which the host shows with one underscore and no shortcut
// letter.
std::string menu_label(const std::string& text) {
  // dbusmenu reads "_" as a mnemonic marker; a literal one is doubled.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Tells whether the caller asked for a property. A null or empty list means no filter, so all
// properties are wanted.
bool wanted(GVariant* names, const char* name) {
  if (!names || g_variant_n_children(names) == 0) return true;
  GVariantIter it;
  const char* n = nullptr;
  g_variant_iter_init(&it, names);
  // "&s" borrows the string from `names` instead of copying it, so nothing has to be freed, not
  // even on the early return.
  while (g_variant_iter_next(&it, "&s", &n))
    if (g_strcmp0(n, name) == 0) return true;
  return false;
}

// Returns the properties of one menu entry as a floating dictionary, which the container it is put
// into takes over. An unknown id gives an empty dictionary, not an error, so callers that must
// reject such ids check first. The caller holds `m`.
GVariant* item_props(const State& s, int id, GVariant* names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (wanted(names, "children-display"))
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (const auto* item = s.item_by_dbus_id(id)) {
    if (wanted(names, "label"))
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(menu_label(item->text).c_str()));
    if (wanted(names, "enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(item->enabled));
    if (wanted(names, "visible")) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&b);
}

// Builds the (id, properties, children) node for one entry. The menu is flat, so the recursion
// goes one level down at most: an item has no children whatever the depth. The caller holds `m`.
GVariant* layout(const State& s, int id, int depth, GVariant* names) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Depth 0 asks for the root alone, 1 for the root and its items, and -1 for no limit; hence the
  // test is for "not 0" rather than "above 0".
  if (id == 0 && depth != 0) {
    for (std::size_t i = 0; i < s.spec.menu.size(); ++i)
      g_variant_builder_add(&children, "v", layout(s, static_cast<int>(i + 1), depth - 1, names));
  }
  return g_variant_new("(i@a{sv}@av)", id, item_props(s, id, names), g_variant_builder_end(&children));
}

// Broadcasts a signal to whoever listens, as no destination is given. It takes over `params`,
// which may be null for a signal without arguments.
void emit(State* s, const char* path, const char* iface, const char* signal, GVariant* params) {
  if (!s->conn) {
    // A floating value that nobody takes would leak, so it is first turned into an owned reference
    // and then dropped.
    if (params) g_variant_unref(g_variant_ref_sink(params));
    return;
  }
  g_dbus_connection_emit_signal(s->conn, nullptr, path, iface, signal, params, nullptr);
}

// Delivers a chosen menu item; false for an unknown id.
bool menu_event(State* s, int id, const char* event_id) {
  std::function<void(std::string_view)> handler;
  std::string item_id;
  {
    // The handler and the item's id are copied under the lock and used after it. The mutex is not
    // recursive, so a handler that called `set_tooltip` with the lock still held would deadlock.
    std::lock_guard l(s->m);
    const auto* item = s->item_by_dbus_id(id);
    if (id != 0 && !item) return false;
    // The root, events other than "clicked", disabled items and a closed tray all count as
    // handled: the id was valid, there is just nothing to report.
    if (!item || g_strcmp0(event_id, "clicked") != 0 || !item->enabled || s->closed) return true;
    handler = s->spec.on_menu;
    item_id = item->id;
  }
  if (handler) handler(item_id);
  return true;
}

// Serves the method calls of both exported objects, telling them apart by interface. Each branch
// must answer `inv` exactly once, and as the answer gives `inv` up, nothing borrowed from the call
// may be used afterwards.
void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
                  GVariant* params, GDBusMethodInvocation* inv, gpointer user_data) {
  State* s = state_of(user_data);
  if (g_strcmp0(iface, ITEM_IFACE) == 0) {
    if (g_strcmp0(method, "Activate") == 0) {
      std::function<void(const shell::TrayIconEvent&)> handler;
      {
        std::lock_guard l(s->m);
        if (!s->closed) handler = s->spec.on_icon;
      }
      // Acknowledge first: the handler may take a while (showing the window).
      g_dbus_method_invocation_return_value(inv, nullptr);
      if (handler)
        handler(shell::TrayIconEvent{shell::TrayIconEvent::Kind::Click, shell::MouseButton::Left,
                                     shell::ButtonState::Up});
      return;
    }
    // The host shows the exported menu on ContextMenu; the other clicks and
    // scrolling mean nothing to this program.
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  // com.canonical.dbusmenu
  if (g_strcmp0(method, "GetLayout") == 0) {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    // "@as" yields a reference of our own to the list of names, which is why it is dropped below
    // on both the good and the failing path.
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    GVariant* reply = nullptr;
    {
      std::lock_guard l(s->m);
      // The revision stays at 1 because the layout does not change while the item exists. An
      // unknown parent leaves `reply` null, and the error is sent after the lock is released.
      if (parent == 0 || s->item_by_dbus_id(parent)) reply = g_variant_new("(u@(ia{sv}av))", 1u, layout(*s, parent, depth, names));
    }
    g_variant_unref(names);
    if (!reply) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "unknown menu id");
      return;
    }
    g_dbus_method_invocation_return_value(inv, reply);
    return;
  }
  if (g_strcmp0(method, "GetGroupProperties") == 0) {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    {
      std::lock_guard l(s->m);
      GVariantIter it;
      gint32 id = 0;
      g_variant_iter_init(&it, ids);
      // Unknown ids are left out without an error: asked for 0, 2 and 9 in a menu of three items,
      // the reply describes 0 and 2.
      while (g_variant_iter_next(&it, "i", &id))
        if (id == 0 || s->item_by_dbus_id(id)) g_variant_builder_add(&b, "(i@a{sv})", id, item_props(*s, id, names));
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    return;
  }
  if (g_strcmp0(method, "GetProperty") == 0) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariant* value = nullptr;
    {
      std::lock_guard l(s->m);
      // Without a name filter all properties are built and the wanted one is picked out. An
      // unknown id gives an empty dictionary, so it ends in the same "unknown property" error as
      // an unknown name.
      GVariant* props = item_props(*s, id, nullptr);
      // The fresh dictionary is floating; sinking it makes it ours, so that the unref below frees
      // it. The looked-up value carries its own reference and survives that.
      g_variant_ref_sink(props);
      value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(props);
    }
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "unknown property");
      return;
    }
    // `value` is not floating, so the tuple takes a reference of its own and ours still has to be
    // dropped.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
    g_variant_unref(value);
    return;
  }
  if (g_strcmp0(method, "Event") == 0) {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    GVariant* data = nullptr;
    guint32 ts = 0;
    g_variant_get(params, "(i&svu)", &id, &event_id, &data, &ts);
    // A copy is needed because `event_id` points into the call's parameters, which may be freed
    // once the reply has been sent, before `menu_event` reads the text.
    std::string ev = event_id ? event_id : "";
    g_variant_unref(data);
    bool known = false;
    {
      std::lock_guard l(s->m);
      // Checked before replying, since an unknown id must be answered with an error and only one
      // answer can be given. The handler runs after the reply, so a slow one does not keep the
      // host waiting.
      known = id == 0 || s->item_by_dbus_id(id);
    }
    if (!known) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "unknown menu id");
      return;
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
    menu_event(s, id, ev.c_str());
    return;
  }
  if (g_strcmp0(method, "EventGroup") == 0) {
    GVariant* events = nullptr;
    g_variant_get(params, "(@a(isvu))", &events);
    // Valid events are collected first and delivered, in their order, after the lock is released
    // and the reply sent. `menu_event` takes the same lock, so it cannot be called from inside the
    // loop.
    std::vector<std::pair<int, std::string>> todo;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    {
      GVariantIter it;
      gint32 id = 0;
      const gchar* event_id = nullptr;
      GVariant* data = nullptr;
      guint32 ts = 0;
      g_variant_iter_init(&it, events);
      std::lock_guard l(s->m);
      while (g_variant_iter_next(&it, "(i&svu)", &id, &event_id, &data, &ts)) {
        g_variant_unref(data);
        if (id == 0 || s->item_by_dbus_id(id)) {
          todo.emplace_back(id, event_id ? event_id : "");
        } else {
          // Unknown ids are reported back without stopping the rest: for events on 1, 9 and 2 in a
          // menu of three, 9 is returned and 1 and 2 are delivered.
          g_variant_builder_add(&errors, "i", id);
        }
      }
    }
    g_variant_unref(events);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (const auto& [id, ev] : todo) menu_event(s, id, ev.c_str());
    return;
  }
  if (g_strcmp0(method, "AboutToShow") == 0) {
    // The answer is that no update is needed, for any id, because the menu is fixed and a layout
    // the host has already fetched stays valid.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    return;
  }
  if (g_strcmp0(method, "AboutToShowGroup") == 0) {
    // Two empty lists: no menu needs an update, and no id is reported as unknown.
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                           g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    return;
  }
  // Every call needs an answer, or the caller would wait until its timeout.
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
}

// Reads one property for either interface, under the lock for the whole call. The value returned
// is handed over to GDBus.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* prop,
                          GError** error, gpointer user_data) {
  State* s = state_of(user_data);
  std::lock_guard l(s->m);
  // The interface has to be tested first because both have a "Status" and an "IconThemePath", with
  // other values and, for the latter, another type: a list of strings here, a single string on the
  // item.
  if (g_strcmp0(iface, MENU_IFACE) == 0) {
    if (g_strcmp0(prop, "Version") == 0) return g_variant_new_uint32(3);
    if (g_strcmp0(prop, "TextDirection") == 0) return g_variant_new_string("ltr");
    if (g_strcmp0(prop, "Status") == 0) return g_variant_new_string("normal");
    if (g_strcmp0(prop, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
  } else {
    if (g_strcmp0(prop, "Category") == 0) return g_variant_new_string("ApplicationStatus");
    if (g_strcmp0(prop, "Id") == 0) return g_variant_new_string(s->spec.id.c_str());
    if (g_strcmp0(prop, "Title") == 0) return g_variant_new_string(s->options.title.c_str());
    if (g_strcmp0(prop, "Status") == 0) return g_variant_new_string("Active");
    if (g_strcmp0(prop, "WindowId") == 0) return g_variant_new_int32(0);
    if (g_strcmp0(prop, "IconThemePath") == 0) return g_variant_new_string("");
    if (g_strcmp0(prop, "IconName") == 0)
      return g_variant_new_string(s->spec.with_icon ? s->options.icon_name.c_str() : "");
    if (g_strcmp0(prop, "IconPixmap") == 0) return pixmaps(*s);
    if (g_strcmp0(prop, "OverlayIconPixmap") == 0 || g_strcmp0(prop, "AttentionIconPixmap") == 0)
      return empty_pixmaps();
    if (g_strcmp0(prop, "OverlayIconName") == 0 || g_strcmp0(prop, "AttentionIconName") == 0 ||
        g_strcmp0(prop, "AttentionMovieName") == 0)
      return g_variant_new_string("");
    // The tuple is icon name, pictures, title and description. The text goes in as the title, and
    // no tooltip is sent as an empty string.
    if (g_strcmp0(prop, "ToolTip") == 0)
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), s->tooltip ? s->tooltip->c_str() : "", "");
    // When this is true, hosts are told to open the menu on a left click instead of calling
    // Activate.
    if (g_strcmp0(prop, "ItemIsMenu") == 0) return g_variant_new_boolean(s->spec.menu_on_left_click);
    if (g_strcmp0(prop, "Menu") == 0) return g_variant_new_object_path(MENU_PATH);
  }
  // A null result must come with an error set, so this is the common end for names that neither
  // branch knows.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", prop);
  return nullptr;
}

// Shared by both objects. There is no setter because all the properties are read-only.
const GDBusInterfaceVTable VTABLE = {on_item_call, on_get_property, nullptr, {nullptr}};

// Ends the registration call. A null reply means that the watcher refused, vanished or did not
// answer in time; that is not fatal, as the next appearance of a watcher tries again.
void on_registered(GObject* source, GAsyncResult* res, gpointer user_data) {
  auto* holder = static_cast<SharedState*>(user_data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  {
    std::lock_guard l((*holder)->m);
    (*holder)->registered = reply != nullptr;
  }
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
  // An asynchronous call has no destroy function, so the reference made by `hold` is freed here.
  // Until then it keeps the state alive even if the tray object is already gone.
  delete holder;
}

// Registers with the watcher once both the name is ours and a watcher runs.
void try_register(State* s, const SharedState& keep) {
  std::string name;
  {
    std::lock_guard l(s->m);
    // Called from both callbacks, so the first one normally stops here and the second goes on. If
    // the name comes first, `watcher_present` is still false; when the watcher then appears, both
    // are true.
    if (!s->name_acquired || !s->watcher_present || s->closed) return;
    name = s->bus_name;
  }
  // The call does not block: the result arrives in `on_registered`, after five seconds at the
  // latest. The name was copied so that the lock is not held here.
  g_dbus_connection_call(s->conn, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         on_registered, hold(keep));
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer user_data) {
  auto* holder = static_cast<SharedState*>(user_data);
  {
    // The inner block ends the lock before `try_register`, which takes the same mutex.
    std::lock_guard l((*holder)->m);
    (*holder)->name_acquired = true;
  }
  try_register(holder->get(), *holder);
}

// Also called when the name could not be obtained at all. A registration depends on the name, so
// it is marked as gone too.
void on_name_lost(GDBusConnection*, const gchar*, gpointer user_data) {
  auto* holder = static_cast<SharedState*>(user_data);
  std::lock_guard l((*holder)->m);
  (*holder)->name_acquired = false;
  (*holder)->registered = false;
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer user_data) {
  auto* holder = static_cast<SharedState*>(user_data);
  {
    std::lock_guard l((*holder)->m);
    (*holder)->watcher_present = true;
  }
  try_register(holder->get(), *holder);
}

// A new watcher knows nothing of earlier registrations, so the flag is cleared and
// `on_watcher_appeared` registers afresh.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer user_data) {
  auto* holder = static_cast<SharedState*>(user_data);
  std::lock_guard l((*holder)->m);
  (*holder)->watcher_present = false;
  (*holder)->registered = false;
}

}  // namespace

std::string_view code(const TrayError&) { return "tray_error"; }

StatusNotifierItem::StatusNotifierItem(std::shared_ptr<State> s) : state_(std::move(s)) {}

std::expected<std::unique_ptr<StatusNotifierItem>, TrayError> StatusNotifierItem::create(shell::TraySpec spec,
                                                                                         Options options) {
  auto s = std::make_shared<State>();
  // Must come before the move on the next line, which empties `spec`.
  s->tooltip = spec.tooltip;
  s->spec = std::move(spec);
  s->options = std::move(options);
  // Process id and counter make the name unique: the first item of process 4242 gets
  // "org.kde.StatusNotifierItem-4242-1".
  s->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++item_counter);
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(s));  // cleans up on failure

  GError* error = nullptr;
  if (s->options.bus_address.empty()) {
    s->conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  } else {
    // A connection made by address does not greet the bus by itself; the message bus flag makes it
    // do so, which owning names requires.
    s->conn = g_dbus_connection_new_for_address_sync(
        s->options.bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  // Builds the error from GLib's message when there is one and frees it. Returning from `create`
  // then destroys `item`, which undoes the steps done so far.
  auto fail = [&](const char* what) {
    TrayError e{fmt::format("{}: {}", what, error ? error->message : "failed")};
    if (error) g_error_free(error);
    return std::unexpected(std::move(e));
  };
  if (!s->conn) return fail("cannot connect to the session bus");
  s->node = g_dbus_node_info_new_for_xml(INTROSPECTION, &error);
  if (!s->node) return fail("bad interface description");
  s->item_reg = g_dbus_connection_register_object(s->conn, ITEM_PATH, s->node->interfaces[0], &VTABLE, hold(s),
                                                  release, &error);
  if (!s->item_reg) return fail("cannot export the tray icon");
  s->menu_reg = g_dbus_connection_register_object(s->conn, MENU_PATH, s->node->interfaces[1], &VTABLE, hold(s),
                                                  release, &error);
  if (!s->menu_reg) return fail("cannot export the tray menu");
  // The name is claimed after both objects are exported, so that a host that follows it finds them
  // answering. If the name is already taken, the bus does not queue the request and `on_name_lost`
  // is called instead.
  s->own_id = g_bus_own_name_on_connection(s->conn, s->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                           on_name_acquired, on_name_lost, hold(s), release);
  // The results come through the main loop, so `create` returns before the registration is made
  // and `registered` is false at first.
  s->watch_id = g_bus_watch_name_on_connection(s->conn, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_watcher_appeared, on_watcher_vanished, hold(s), release);
  return item;
}

// Also runs when `create` fails halfway, which is why each handle is tested: ids are 0 and
// pointers null for steps that were not reached.
StatusNotifierItem::~StatusNotifierItem() {
  auto& s = state_;
  {
    std::lock_guard l(s->m);
    // Set before anything is torn down, so that a callback already on its way finds it and does
    // not start a handler or a registration.
    s->closed = true;
  }
  if (s->watch_id) g_bus_unwatch_name(s->watch_id);
  if (s->own_id) g_bus_unown_name(s->own_id);
  if (s->conn) {
    if (s->menu_reg) g_dbus_connection_unregister_object(s->conn, s->menu_reg);
    if (s->item_reg) g_dbus_connection_unregister_object(s->conn, s->item_reg);
    // Sends what is still queued before our reference is dropped. The session bus connection is
    // shared within the process and may live on afterwards.
    g_dbus_connection_flush_sync(s->conn, nullptr, nullptr);
    g_object_unref(s->conn);
    s->conn = nullptr;
  }
  if (s->node) g_dbus_node_info_unref(s->node);
  s->node = nullptr;
}

void StatusNotifierItem::set_tooltip(std::optional<std::string> text) {
  {
    std::lock_guard l(state_->m);
    // Stored before the signal is sent, because NewToolTip carries no text: the host reads the
    // ToolTip property again and must find the new value.
    state_->tooltip = std::move(text);
    if (state_->closed) return;
  }
  emit(state_.get(), ITEM_PATH, ITEM_IFACE, "NewToolTip", nullptr);
}

std::optional<std::string> StatusNotifierItem::tooltip() const {
  std::lock_guard l(state_->m);
  return state_->tooltip;
}

// Needs no lock, as the id is not changed after `create`. The reference is valid as long as this
// object.
const std::string& StatusNotifierItem::id() const { return state_->spec.id; }

// The name is chosen in `create` and returned whether or not the bus has granted it yet.
std::string StatusNotifierItem::bus_name() const {
  std::lock_guard l(state_->m);
  return state_->bus_name;
}

bool StatusNotifierItem::registered() const {
  std::lock_guard l(state_->m);
  return state_->registered;
}

}  // namespace qm::tray
