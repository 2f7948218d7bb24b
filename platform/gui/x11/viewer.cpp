/*
 * Shows the simulated desktop in an X11 window and feeds the window's input back into it.
 * OpenViewer connects to the display, makes the window, reads the keyboard table and then starts
 * one thread on Run. That thread alternates between draining X events, which become injected
 * mouse, key and text input, and putting a fresh picture when something changed. The viewer's
 * fields must be filled in before the thread starts, because it reads them without a lock; the
 * destructor raises stop_ and joins the thread before it touches the window.
 */
#include "platform/gui/x11/viewer.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gui/gdi/display.h"
#include "platform/gui/input.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/system_metrics.h"

namespace sim::gui {

// What the viewer keeps from the X server. The destructor disconnects, so an early return from
// OpenViewer needs no cleanup of its own, and the server drops the window and graphics context
// with the connection.
struct Viewer::Connection {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_gcontext_t gc = 0;
  xcb_atom_t deleteWindow = 0;
  xcb_atom_t protocols = 0;
  xcb_keycode_t minKeycode = 0;
  int keysymsPerKeycode = 0;
  std::vector<xcb_keysym_t> keysyms;
  ~Connection() {
    if (connection) xcb_disconnect(connection);
  }
};

namespace {

// Waits for the server's reply, so each call costs a round trip. The 0 asks the server to create
// the name if it is new; without a reply the result is 0, which is no atom.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : 0;
  std::free(reply);
  return atom;
}

// Both cases of a letter give the same key: 'a' (0x61) becomes 0x41, as 'A' does. 0 means there is
// no virtual key, and Run then tries the keysym as text.
int VirtualKeyOf(xcb_keysym_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return static_cast<int>(keysym - 'a' + 'A');
  if ((keysym >= 'A' && keysym <= 'Z') || (keysym >= '0' && keysym <= '9') || keysym == ' ') return static_cast<int>(keysym);
  if (keysym >= 0xFFBE && keysym <= 0xFFC9) return VK_F1 + static_cast<int>(keysym - 0xFFBE);  // F1 to F12
  if (keysym >= 0xFFB0 && keysym <= 0xFFB9) return VK_NUMPAD0 + static_cast<int>(keysym - 0xFFB0);
  switch (keysym) {
    case 0xFF08: return VK_BACK;
    case 0xFF09: return VK_TAB;
    case 0xFF0D:
    case 0xFF8D: return VK_RETURN;
    case 0xFF1B: return VK_ESCAPE;
    case 0xFF50: return VK_HOME;
    case 0xFF51: return VK_LEFT;
    case 0xFF52: return VK_UP;
    case 0xFF53: return VK_RIGHT;
    case 0xFF54: return VK_DOWN;
    case 0xFF55: return VK_PRIOR;
    case 0xFF56: return VK_NEXT;
    case 0xFF57: return VK_END;
    case 0xFF63: return VK_INSERT;
    case 0xFFFF: return VK_DELETE;
    case 0xFFE1:
    case 0xFFE2: return VK_SHIFT;
    case 0xFFE3:
    case 0xFFE4: return VK_CONTROL;
    case 0xFFE9:
    case 0xFFEA: return VK_MENU;
    case 0xFFE5: return VK_CAPITAL;
    case 0xFF13: return VK_PAUSE;
    case 0xFFAA: return VK_MULTIPLY;
    case 0xFFAB: return VK_ADD;
    case 0xFFAD: return VK_SUBTRACT;
    case 0xFFAE: return VK_DECIMAL;
    case 0xFFAF: return VK_DIVIDE;
    // Only the unshifted symbols are listed. With Shift held Run looks up ':' instead of ';',
    // finds no key here and injects the character.
    case ';': return VK_OEM_1;
    case '=': return VK_OEM_PLUS;
    case ',': return VK_OEM_COMMA;
    default: return 0;
  }
}

// The character a keysym stands for (Latin-1 keysyms are their code points, 0x01000000 + U is U).
char32_t CharacterOf(xcb_keysym_t keysym) {
  // The gap from 0x7F to 0x9F holds control codes, which are not text.
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return keysym;
  // For example 0x010020AC gives U+20AC.
  if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) return keysym - 0x01000000;
  return 0;
}

// The display (empty `display`: $DISPLAY) and its screen; false with the reason when there is none to show
// a window on. `connection` is set whenever a connection was made, to be disconnected by the caller.
bool ConnectToDisplay(const std::string& display, xcb_connection_t** connection, xcb_screen_t** screen,
                      std::string* error) {
  *connection = nullptr;
  std::string name = display;
  if (name.empty()) {
    const char* fromEnvironment = std::getenv("DISPLAY");
    if (!fromEnvironment || !*fromEnvironment) {
      *error = "no X display: DISPLAY is not set";
      return false;
    }
    name = fromEnvironment;
  }
  int screenNumber = 0;
  // Stored before the error check, because xcb hands back a connection object even when connecting
  // failed, and that object has to be disconnected too.
  xcb_connection_t* c = *connection = xcb_connect(name.c_str(), &screenNumber);
  if (!c || xcb_connection_has_error(c)) {
    *error = "cannot open X display \"" + name + "\"";
    return false;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // A display name ending in ".1" gives screenNumber 1 and so one step. rem reaches 0 when the
  // list is shorter than that.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    *error = "X display \"" + name + "\" has no such screen";
    return false;
  }
  // Run sends four bytes per pixel in the root's depth, so other depths are refused here.
  if (screens.data->root_depth != 24 && screens.data->root_depth != 32) {
    *error = "X display \"" + name + "\" is not a true-colour display of depth 24";
    return false;
  }
  *screen = screens.data;
  return true;
}

}  // namespace

// Uses a short connection of its own, independent of any open viewer.
std::optional<SIZE> DisplayScreenSize(const std::string& display, std::string* error) {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  std::string why;
  std::optional<SIZE> size;
  if (ConnectToDisplay(display, &c, &screen, &why))
    size = SIZE{screen->width_in_pixels, screen->height_in_pixels};
  else if (error)
    *error = why;
  // Reached after failures as well, since c may be set then.
  if (c) xcb_disconnect(c);
  return size;
}

std::unique_ptr<Viewer> OpenViewer(const ViewerOptions& options, std::string* error) {
  auto fail = [&](std::string message) -> std::unique_ptr<Viewer> {
    if (error) *error = std::move(message);
    return nullptr;
  };
  auto connection = std::make_unique<Viewer::Connection>();
  std::string why;
  if (!ConnectToDisplay(options.display, &connection->connection, &connection->screen, &why)) return fail(why);
  xcb_connection_t* c = connection->connection;
  const std::string name = options.display.empty() ? std::getenv("DISPLAY") : options.display;  // set: it connected

  auto viewer = std::unique_ptr<Viewer>(new Viewer());
  viewer->area_ = options.area.value_or(RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
  const int width = viewer->area_.right - viewer->area_.left, height = viewer->area_.bottom - viewer->area_.top;
  // Returning here is harmless to the half-made viewer: it has no connection_ and no thread yet,
  // so its destructor has nothing to do.
  if (width <= 0 || height <= 0) return fail("empty viewer area");
  viewer->window_ = xcb_generate_id(c);
  const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
  // The values must stand in the order of their mask bits, background before events.
  // STRUCTURE_NOTIFY is what brings the DestroyNotify that Run watches for.
  const uint32_t values[] = {connection->screen->black_pixel,
                             XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS |
                                 XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                 XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, viewer->window_, connection->screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, connection->screen->root_visual, mask, values);
  const char title[] = "Simulated desktop";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, viewer->window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      sizeof title - 1, title);
  // Registering WM_DELETE_WINDOW makes the window manager send a message on close, which Run
  // passes on. Without it the window manager would typically cut the connection instead.
  connection->protocols = Atom(c, "WM_PROTOCOLS");
  connection->deleteWindow = Atom(c, "WM_DELETE_WINDOW");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, viewer->window_, connection->protocols, XCB_ATOM_ATOM, 32, 1,
                      &connection->deleteWindow);
  connection->gc = xcb_generate_id(c);
  xcb_create_gc(c, connection->gc, viewer->window_, 0, nullptr);
  const xcb_setup_t* setup = xcb_get_setup(c);
  connection->minKeycode = setup->min_keycode;
  // Both ends count: keycodes 8 to 255 ask for 248 entries.
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
  // Without a reply keysymsPerKeycode stays 0 and Run ignores key events; the viewer still opens.
  if (mapping) {
    connection->keysymsPerKeycode = mapping->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    connection->keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping));
    std::free(mapping);
  }
  xcb_map_window(c, viewer->window_);
  // xcb buffers requests, so the window would not appear before a flush.
  xcb_flush(c);
  if (xcb_connection_has_error(c)) return fail("X display \"" + name + "\" failed while making the window");
  viewer->connection_ = std::move(connection);
  viewer->closedCallback_ = options.closed;
  // The thread holds a plain pointer, which stays good because the destructor joins before the
  // members go.
  viewer->thread_ = std::thread([v = viewer.get()] { v->Run(); });
  return viewer;
}

// Must not run on the viewer's own thread, for example from the closed callback, since a thread
// cannot join itself.
Viewer::~Viewer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // gone_ is a plain bool, readable here only because the thread has ended. A window that is
  // already gone must not be destroyed again.
  if (!gone_ && connection_ && connection_->connection && !xcb_connection_has_error(connection_->connection)) {
    xcb_destroy_window(connection_->connection, window_);
    xcb_flush(connection_->connection);
  }
}

void Viewer::Run() {
  using Clock = std::chrono::steady_clock;
  xcb_connection_t* c = connection_->connection;
  const int width = area_.right - area_.left, height = area_.bottom - area_.top;
  const auto frameTime = std::chrono::microseconds(1000000 / 60);
  // The highest possible value differs from any ordinary change count, and `last` lies one frame
  // back, so the first pass draws at once.
  unsigned long long shown = ~0ull;
  bool exposed = true;
  Clock::time_point last = Clock::now() - frameTime;
  // Rows per PutImage within the server's request limit (in 4-byte units, less the request header).
  const uint32_t maxRequest = xcb_get_maximum_request_length(c) * 4;
  // With a limit of 262140 bytes and a width of 1920, (262140 - 64) / 7680 gives 34 rows. At least
  // 1 is kept so that the drawing loop advances.
  const int rowsPerRequest = std::max(1, static_cast<int>((maxRequest - 64) / (static_cast<uint32_t>(width) * 4)));
  bool shift = false;

  while (!stop_ && !xcb_connection_has_error(c)) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      // Event positions are relative to the window: x 5 in an area starting at 100 is desktop x
      // 105.
      const POINT origin{area_.left, area_.top};
      // The top bit marks events sent by another client, as close messages are, and has to be
      // masked off before comparing.
      switch (event->response_type & 0x7F) {
        case XCB_EXPOSE: exposed = true; break;
        case XCB_MOTION_NOTIFY: {
          auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
          InjectMouseMove(origin.x + e->event_x, origin.y + e->event_y);
          break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
          auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
          const bool down = (event->response_type & 0x7F) == XCB_BUTTON_PRESS;
          // The pointer is moved first so that the button acts where the event happened.
          InjectMouseMove(origin.x + e->event_x, origin.y + e->event_y);
          if (e->detail >= 1 && e->detail <= 3) {
            const MouseButton button = e->detail == 1 ? MouseButton::Left : e->detail == 2 ? MouseButton::Middle : MouseButton::Right;
            InjectMouseButton(button, down);
          } else if ((e->detail == 4 || e->detail == 5) && down) {
            // X reports a wheel notch as a press and release of button 4 or 5. Only the press
            // counts, so a notch scrolls once.
            InjectWheel(e->detail == 4 ? 120 : -120);
          }
          break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
          auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
          const bool down = (event->response_type & 0x7F) == XCB_KEY_PRESS;
          const Connection& k = *connection_;
          // The table is flat: keycode 38 with minimum 8 and 7 keysyms each starts at 210. A
          // keycode below the minimum wraps to a huge index and is dropped by the next test.
          const size_t base = static_cast<size_t>(e->detail - k.minKeycode) * k.keysymsPerKeycode;
          if (k.keysymsPerKeycode == 0 || base >= k.keysyms.size()) break;
          xcb_keysym_t keysym = k.keysyms[base];
          // The second column holds the shifted symbol; 0 there means none, and the plain one is
          // kept.
          if (shift && k.keysymsPerKeycode > 1 && k.keysyms[base + 1]) keysym = k.keysyms[base + 1];
          if (keysym == 0xFFE1 || keysym == 0xFFE2) shift = down;
          if (const int vk = VirtualKeyOf(keysym)) {
            InjectKey(vk, down);
          } else if (const char32_t ch = CharacterOf(keysym); ch && down) {
            std::u16string text;
            if (ch < 0x10000) {
              text.push_back(static_cast<char16_t>(ch));
            } else {
              // Above 0xFFFF UTF-16 needs a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D
              // and 0xDE00.
              text.push_back(static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10)));
              text.push_back(static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF)));
            }
            InjectText(text);
          }
          break;
        }
        case XCB_CLIENT_MESSAGE: {
          auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
          if (e->type == connection_->protocols && e->data.data32[0] == connection_->deleteWindow) TellClosed();
          break;
        }
        case XCB_DESTROY_NOTIFY:
          if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window_) gone_ = true;
          break;
        default: break;
      }
      // Every case leaves through break, so each event is freed here.
      std::free(event);
    }
    // A close request is only told to the owner, which may still show a box in the window; the window
    // goes when the owner destroys the viewer. A window destroyed from outside (or a display that went)
    // cannot be closed any more: that is told as a close, once, and nothing is drawn to it again.
    if (gone_) {
      TellClosed();
      return;
    }

    const Clock::time_point now = Clock::now();
    // Read before the snapshot: a change that lands in between leaves the count different from
    // `shown` and brings another frame.
    const unsigned long long changes = DisplayChanges();
    // Moves and z-order changes are not counted as changes: a slow refresh catches them.
    const bool stale = now - last >= std::chrono::milliseconds(250);
    if ((changes != shown || exposed || stale) && now - last >= frameTime) {
      const Image desktop = Crop(DesktopSnapshot(), area_);
      // Sized to the window and zeroed, so whatever a smaller crop does not cover stays black. The
      // copy relies on the crop not being larger than the area.
      std::vector<std::uint32_t> pixels(static_cast<size_t>(width) * height, 0);
      for (int y = 0; y < desktop.height; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * width], &desktop.argb[static_cast<size_t>(y) * desktop.width],
                    static_cast<size_t>(desktop.width) * 4);
      // At 34 rows a request, 1080 rows take 31 full bands and a last one of 26.
      for (int y = 0; y < height; y += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, height - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, connection_->gc, width, rows, 0, y, 0,
                      connection_->screen->root_depth, static_cast<uint32_t>(rows) * width * 4,
                      reinterpret_cast<const uint8_t*>(&pixels[static_cast<size_t>(y) * width]));
      }
      xcb_flush(c);
      shown = changes;
      exposed = false;
      last = now;
      ++frames_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Leaving the loop without stop_ means the connection failed. Setting gone_ keeps the destructor
  // from using it.
  if (!stop_) {
    gone_ = true;
    TellClosed();
  }
}

// Runs on the viewer's thread. closed_ is set first, so the callback already sees Closed() true,
// and it is not cleared again.
void Viewer::TellClosed() {
  closed_ = true;
  if (closedCallback_) closedCallback_();
}

}  // namespace sim::gui
