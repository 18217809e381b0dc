// What a page of the program may call, and where the program's own pages live.
//
// Pages reach the native side only through `invoke(name, args)`. A name is one of the
// program's 42 commands (handed to ShellHandlers::on_command), one of the six shell
// operations below (handled by the shell itself), or refused: refused calls are answered with
// an error and never reach the program. The page-event channel and two window operations are
// all the shell itself offers pages; the login item, the updater and every other operation
// stay out of their reach.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ov::shell {

// The program's pages are served as "orvanel://localhost/<path>".
inline constexpr std::string_view kPageScheme = "orvanel";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "orvanel://localhost";

// The shell operations a page may call, by the names the page-script global uses.
inline constexpr std::string_view kOpEmit = "shell:event|emit";
inline constexpr std::string_view kOpEmitTo = "shell:event|emit_to";
inline constexpr std::string_view kOpListen = "shell:event|listen";
inline constexpr std::string_view kOpUnlisten = "shell:event|unlisten";
inline constexpr std::string_view kOpHideWindow = "shell:window|hide";
inline constexpr std::string_view kOpStartDragging = "shell:window|start_dragging";

enum class PageCallKind { command, shell_operation, refused };

std::span<const std::string_view> page_commands();
std::span<const std::string_view> page_shell_operations();
PageCallKind classify_page_call(std::string_view name);

// The error a refused call is answered with.
std::string refusal_text(std::string_view name);

// True when `uri` names a resource of the program's own pages: scheme and host exactly
// "orvanel" and "localhost" (no user info, no port).
bool is_page_uri(std::string_view uri);

}  // namespace ov::shell
