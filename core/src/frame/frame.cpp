#include "frame/frame.h"

#include <string>

namespace ov {
namespace {

class FrameCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "frame"; }
  std::string message(int code) const override {
    switch (static_cast<FrameErrc>(code)) {
      case FrameErrc::unexpected_end:
        return "unexpected end of stream";
      case FrameErrc::write_zero:
        return "write took no bytes";
    }
    return "frame error";
  }
};

}  // namespace

const std::error_category& frame_category() {
  static const FrameCategory category;
  return category;
}

}  // namespace ov
