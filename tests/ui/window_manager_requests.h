#pragma once

// What a user asks of the window manager (close, maximize, minimize), sent
// the way pagers and task bars ask it: a client message to the root window,
// which the window manager carries out on the window. Only under X11.

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace wm_requests {

inline xcb_connection_t* Connection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

inline xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return atom;
}

// False when there is no X11 connection to send it on.
inline bool Send(QWidget* window, const char* type, std::array<uint32_t, 5> data) {
  xcb_connection_t* connection = Connection();
  if (!connection) return false;
  const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = Atom(connection, type);
  for (size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
  return true;
}

// The close button of the frame, or a task bar's "Close".
inline bool Close(QWidget* window) {
  constexpr uint32_t kFromPager = 2;
  return Send(window, "_NET_CLOSE_WINDOW", {XCB_CURRENT_TIME, kFromPager, 0, 0, 0});
}

// The maximize button: both directions at once.
inline bool Maximize(QWidget* window) {
  xcb_connection_t* connection = Connection();
  if (!connection) return false;
  constexpr uint32_t kAdd = 1;
  constexpr uint32_t kFromPager = 2;
  return Send(window, "_NET_WM_STATE",
              {kAdd, Atom(connection, "_NET_WM_STATE_MAXIMIZED_VERT"),
               Atom(connection, "_NET_WM_STATE_MAXIMIZED_HORZ"), kFromPager, 0});
}

// The minimize button.
inline bool Minimize(QWidget* window) {
  constexpr uint32_t kIconicState = 3;
  return Send(window, "WM_CHANGE_STATE", {kIconicState, 0, 0, 0, 0});
}

}  // namespace wm_requests
