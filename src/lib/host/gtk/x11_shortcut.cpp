/*
 * Turns a shortcut text into an X11 keycode and modifier mask, and holds a passive grab of it on
 * the root window for the life of a GlobalShortcut. registerShortcut parses the text and grabs the
 * key once for each lock-modifier combination. It then installs a GDK filter on the root window
 * that routes key events through matches to onKey. onKey turns the press/release stream into one
 * onPress call per physical press, and the destructor removes the filter and releases the grabs.
 */
#include "lib/host/gtk/x11_shortcut.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cctype>
#include <string>
#include <vector>

namespace mirevo::host {

namespace {

// Lock-style modifiers the user may have on; the grab is made for each combination of them.
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Lowercases byte by byte through unsigned char, so modifier and key names match
// case-insensitively ("Ctrl", "CTRL", "ctrl").
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Sees every X event that GDK receives for the root window. A matching press is consumed with
// GDK_FILTER_REMOVE; releases and all other events continue to GDK.
GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* ev = static_cast<XEvent*>(xevent);
  auto* self = static_cast<GlobalShortcut*>(data);
  if (ev->type == KeyPress && self->matches(ev->xkey.keycode, ev->xkey.state)) {
    self->onKey(true);
    return GDK_FILTER_REMOVE;
  }
  // The modifier may be let go first, so a release is recognised by the key alone.
  if (ev->type == KeyRelease && self->matches(ev->xkey.keycode, 0, true)) self->onKey(false);
  return GDK_FILTER_CONTINUE;
}

}  // namespace

// Splits on every '+' and treats all parts but the last as modifiers and the last as the key.
// Example: "Ctrl+Shift+KeyL" gives ControlMask|ShiftMask and XK_l. "Ctrl+" leaves an empty last
// part and "Ctrl++L" an empty modifier, and both are rejected.
std::variant<KeyCombination, std::string> parseShortcut(std::string_view text) {
  KeyCombination combo;
  std::vector<std::string> parts;
  std::string_view rest = text;
  while (true) {
    auto plus = rest.find('+');
    parts.emplace_back(rest.substr(0, plus));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  auto invalid = [&] { return "atajo no válido: «" + std::string(text) + "»"; };
  if (parts.empty() || parts.back().empty()) return invalid();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string m = lower(parts[i]);
    if (m == "commandorcontrol" || m == "cmdorctrl" || m == "control" || m == "ctrl") {
      combo.modifiers |= ControlMask;
    } else if (m == "shift") {
      combo.modifiers |= ShiftMask;
    } else if (m == "alt" || m == "option") {
      combo.modifiers |= Mod1Mask;
    } else if (m == "super" || m == "meta" || m == "command" || m == "cmd") {
      combo.modifiers |= Mod4Mask;
    } else {
      return invalid();
    }
  }
  const std::string& key = parts.back();
  const std::string k = lower(key);
  // Maps a letter or digit to its keysym by offset from XK_a or XK_0. 0 means no key, which makes
  // the whole text invalid at the end.
  auto single = [](char c) -> unsigned long {
    if (std::isalpha(static_cast<unsigned char>(c))) return XK_a + (std::tolower(c) - 'a');
    if (std::isdigit(static_cast<unsigned char>(c))) return XK_0 + (c - '0');
    return 0;
  };
  // "keyl" and "digit5" are tested before the single-character case. A lone "f" reaches the
  // single-character branch as the letter F, not a function key.
  if (k.size() == 4 && k.rfind("key", 0) == 0 && std::isalpha(static_cast<unsigned char>(k[3]))) {
    combo.keysym = single(k[3]);
  } else if (k.size() == 6 && k.rfind("digit", 0) == 0 &&
             std::isdigit(static_cast<unsigned char>(k[5]))) {
    combo.keysym = single(k[5]);
  } else if (k.size() == 1) {
    combo.keysym = single(k[0]);
  } else if (k.size() >= 2 && k[0] == 'f' &&
             k.find_first_not_of("0123456789", 1) == std::string::npos && k.size() <= 3) {
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24) combo.keysym = XK_F1 + static_cast<unsigned long>(n - 1);
  } else if (k == "space") {
    combo.keysym = XK_space;
  } else if (k == "enter") {
    combo.keysym = XK_Return;
  } else if (k == "escape") {
    combo.keysym = XK_Escape;
  } else if (k == "tab") {
    combo.keysym = XK_Tab;
  }
  if (combo.keysym == 0) return invalid();
  return combo;
}

std::variant<std::unique_ptr<GlobalShortcut>, std::string> GlobalShortcut::registerShortcut(
    std::string_view text, std::function<void()> onPress) {
  auto parsed = parseShortcut(text);
  if (auto* err = std::get_if<std::string>(&parsed)) return *err;
  const auto combo = std::get<KeyCombination>(parsed);

  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    return std::string("este escritorio no admite atajos globales (se necesita X11)");
  }
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // 0 means the current keyboard map has no key that produces this keysym.
  const KeyCode keycode = XKeysymToKeycode(x, combo.keysym);
  if (keycode == 0) return std::string("la tecla del atajo no existe en este teclado");

  std::unique_ptr<GlobalShortcut> self(new GlobalShortcut());
  self->onPress_ = std::move(onPress);
  self->keycode_ = keycode;
  self->modifiers_ = combo.modifiers;

  Window root = DefaultRootWindow(x);
  // Errors from XGrabKey arrive asynchronously. The trap plus XSync collects them here instead of
  // letting them reach the default X error handling.
  gdk_x11_display_error_trap_push(display);
  for (unsigned extra : kIgnored) {
    XGrabKey(x, keycode, combo.modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(x, False);
  // Any failure undoes all four grabs, since some combinations may have succeeded before one
  // failed. Errors raised by the ungrab itself are ignored.
  if (int code = gdk_x11_display_error_trap_pop(display); code != 0) {
    gdk_x11_display_error_trap_push(display);
    for (unsigned extra : kIgnored) XUngrabKey(x, keycode, combo.modifiers | extra, root);
    XSync(x, False);
    gdk_x11_display_error_trap_pop_ignored(display);
    // BadAccess is what the server returns when another client already grabs the same key and
    // modifiers.
    if (code == BadAccess) return std::string("otra aplicación ya usa esta combinación de teclas");
    char message[256] = {};
    XGetErrorText(x, code, message, sizeof message);
    return std::string("el servidor X rechazó la combinación: ") + message;
  }
  // Without detectable auto-repeat a held key would look like press/release pairs.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(x, True, &supported);
  // self.get() stays valid after the unique_ptr is returned, because only ownership moves. The
  // destructor removes this same filter/data pair.
  gdk_window_add_filter(gdk_get_default_root_window(), filter, self.get());
  return self;
}

GlobalShortcut::~GlobalShortcut() {
  // Removing the filter first means no event reaches this object once destruction has begun.
  gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  for (unsigned extra : kIgnored) {
    XUngrabKey(x, static_cast<int>(keycode_), modifiers_ | extra, DefaultRootWindow(x));
  }
  XSync(x, False);
  gdk_x11_display_error_trap_pop_ignored(display);
}

// With keyOnly, only the keycode is compared. Otherwise state is reduced to the four modifiers the
// parser can produce. That way Lock or Mod2 in state does not prevent a match, while an extra
// Shift does.
bool GlobalShortcut::matches(unsigned keycode, unsigned state, bool keyOnly) const {
  if (keyOnly) return keycode == keycode_;
  const unsigned relevant = state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
  return keycode == keycode_ && relevant == modifiers_;
}

// With detectable auto-repeat, a held key sends repeated presses without releases. held_ lets only
// the first one through until a release clears it.
void GlobalShortcut::onKey(bool press) {
  if (!press) {
    held_ = false;
    return;
  }
  if (held_) return;  // auto-repeat of a held key
  held_ = true;
  onPress_();
}

}  // namespace mirevo::host
