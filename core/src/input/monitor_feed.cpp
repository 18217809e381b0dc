/*
 * Turns batches of input events into short labels and then into JSON text. `monitor_pairs` visits
 * each event, takes its wording from the label functions and drops those that have nothing to
 * show, such as releases. The only state carried between batches is the caller's instant of the
 * last reported move. `monitor_payload` then serializes the finished pairs.
 */
#include "input/monitor_feed.h"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "input/utf8.h"

namespace ov::input {

namespace {

constexpr std::chrono::milliseconds kMoveReportInterval{150};
constexpr std::size_t kTextLabelChars = 40;

// `to_string` writes the minus itself, so only the plus is added; zero becomes "+0".
std::string signed_text(std::int32_t v) {
  return (v >= 0 ? "+" : "") + std::to_string(v);
}

std::string button_label(MouseButton b) {
  switch (b) {
    case MouseButton::left:
      return "left click";
    case MouseButton::right:
      return "right click";
    case MouseButton::middle:
      return "middle click";
  }
  return "left click";
}

// Counts decoded code points, not bytes, so the cut never falls inside a UTF-8 sequence. The 41st
// code point ends the loop before it is appended.
std::string text_label(const std::string& text) {
  std::string out;
  std::size_t n = 0;
  for (char32_t c : decode_utf8(text)) {
    if (n++ == kTextLabelChars)
      break;
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

std::string key_label(std::uint8_t u) {
  if (u >= 4 && u <= 29)
    return std::string(1, static_cast<char>('A' + (u - 4)));
  // Usage 38 gives '1' + 8 = '9'. Zero follows nine in usage order but not in ASCII, so 39 has its
  // own case below.
  if (u >= 30 && u <= 38)
    return std::string(1, static_cast<char>('1' + (u - 30)));
  // Usage 58 gives F1 and 69 gives F12.
  if (u >= 58 && u <= 69)
    return "F" + std::to_string(u - 57);
  switch (u) {
    case 39:
      return "0";
    case 40:
      return "Enter";
    case 41:
      return "Esc";
    case 42:
      return "Backspace";
    case 43:
      return "Tab";
    case 44:
      return "Space";
    case 74:
      return "Home";
    case 75:
      return "Page Up";
    case 76:
      return "Delete";
    case 77:
      return "End";
    case 78:
      return "Page Down";
    case 79:
      return "\u2192";
    case 80:
      return "\u2190";
    case 81:
      return "\u2193";
    case 82:
      return "\u2191";
    case 224:
    case 228:
      return "Ctrl";
    case 225:
    case 229:
      return "Shift";
    case 226:
    case 230:
      return "Alt";
    case 227:
    case 231:
      return "Win";
    default:
      break;
  }
  char buf[16];
  // Two digits at least, so usage 45 reads "key 0x2D"; the longest result, 8 characters, fits the
  // buffer with its terminator.
  std::snprintf(buf, sizeof buf, "key 0x%02X", u);
  return buf;
}

std::string media_label(std::uint16_t u) {
  switch (u) {
    case 0xB5:
      return "next track";
    case 0xB6:
      return "previous track";
    case 0xCD:
      return "play/pause";
    case 0xE2:
      return "mute";
    case 0xE9:
      return "volume up";
    case 0xEA:
      return "volume down";
    default:
      break;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "media 0x%X", u);
  return buf;
}

// Names come in a fixed order, whatever was pressed first: buttons as in the table, then triggers,
// then sticks. Buttons 0x1001 with `lt` at 31 give "A + ↑ + LT". A pad with nothing beyond its
// thresholds gives an empty string, which `monitor_pairs` relies on to skip it.
std::string gamepad_label(const GamepadValues& pad) {
  struct Name {
    std::uint16_t mask;
    const char* name;
  };
  static constexpr Name kButtons[] = {{0x1000, "A"},      {0x2000, "B"},      {0x4000, "X"},
                                      {0x8000, "Y"},      {0x0100, "LB"},     {0x0200, "RB"},
                                      {0x0020, "View"},   {0x0010, "Menu"},   {0x0400, "System"},
                                      {0x0040, "L3"},     {0x0080, "R3"},     {0x0001, "\u2191"},
                                      {0x0002, "\u2193"}, {0x0004, "\u2190"}, {0x0008, "\u2192"}};
  std::vector<std::string> names;
  for (const Name& b : kButtons)
    if (pad.buttons & b.mask)
      names.emplace_back(b.name);
  if (pad.lt > 30)
    names.emplace_back("LT");
  if (pad.rt > 30)
    names.emplace_back("RT");
  // Each axis is tested alone, so the quiet zone is a square: (8000, 8000) is still at rest,
  // (8001, 0) is pushed.
  auto pushed = [](std::int16_t x, std::int16_t y) {
    return x < -8000 || x > 8000 || y < -8000 || y > 8000;
  };
  if (pushed(pad.lx, pad.ly))
    names.emplace_back("left stick");
  if (pushed(pad.rx, pad.ry))
    names.emplace_back("right stick");
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty())
      out += " + ";
    out += n;
  }
  return out;
}

std::vector<MonitorPair> monitor_pairs(std::span<const InputEvent> batch,
                                       std::optional<MonoTime>& last_move_report, MonoTime now) {
  std::vector<MonitorPair> out;
  for (const InputEvent& ev : batch) {
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, event::Key>) {
            if (e.pressed)
              out.push_back({"keyboard", key_label(e.usage)});
          } else if constexpr (std::is_same_v<T, event::Button>) {
            if (e.pressed)
              out.push_back({"mouse", button_label(e.button)});
          } else if constexpr (std::is_same_v<T, event::Move>) {
            // The interval runs from the last reported move, not the last one seen, so steady
            // motion keeps being reported. After a report at 100 ms, a move at 240 ms is silent
            // and one at 250 ms is reported. With no earlier report the first move shows at once.
            if (!last_move_report || now - *last_move_report >= kMoveReportInterval) {
              last_move_report = now;
              out.push_back({"mouse", "move"});
            }
          } else if constexpr (std::is_same_v<T, event::Scroll>) {
            // The wheel wins when both axes are set: wheel -3 with pan 5 gives "scroll -3" and the
            // pan is not shown.
            out.push_back({"mouse", e.wheel != 0 ? "scroll " + signed_text(e.wheel)
                                                 : "scroll sideways " + signed_text(e.pan)});
          } else if constexpr (std::is_same_v<T, event::Consumer>) {
            if (e.pressed)
              out.push_back({"media", media_label(e.usage)});
          } else if constexpr (std::is_same_v<T, event::Text>) {
            out.push_back({"text", text_label(e.text)});
          } else if constexpr (std::is_same_v<T, event::GamepadState>) {
            std::string label = gamepad_label(e.values);
            if (!label.empty())
              out.push_back({"gamepad", std::move(label)});
          } else if constexpr (std::is_same_v<T, event::GamepadGone>) {
            out.push_back({"gamepad", "disconnected"});
          }
        },
        ev);
  }
  return out;
}

std::string monitor_payload(std::span<const MonitorPair> pairs) {
  nlohmann::json array = nlohmann::json::array();
  for (const MonitorPair& p : pairs)
    array.push_back(nlohmann::json::array({p.kind, p.value}));
  // An indent of -1 keeps the output on one line. The `replace` handler puts U+FFFD in place of
  // invalid UTF-8, where the default handler would throw.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ov::input
