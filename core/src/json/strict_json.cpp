#include "json/strict_json.h"

#include <utility>
#include <vector>

namespace ov::json {
namespace {

using nlohmann::json;

// Builds the value with an explicit stack. nlohmann's SAX parser itself is iterative, so the
// nesting limit below is the only bound that deep input meets.
class Builder final : public nlohmann::json_sax<json> {
 public:
  explicit Builder(const StrictOptions& options) : options_(options) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return fault(JsonFault::syntax, "binary value"); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& top = stack_.back();
    if (top.value.contains(k) && options_.refuse_duplicate_keys &&
        (!options_.key_is_read || options_.key_is_read(path(), k))) {
      error_.key = k;
      return fault(JsonFault::duplicate_key, "repeated key \"" + k + "\"");
    }
    top.key = std::move(k);
    return true;
  }

  // Only that the text is refused is taken from the library: read_strict finds where and why.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (!failed_) {
      error_.fault = JsonFault::syntax;
      failed_ = true;
    }
    return false;
  }

  bool failed() const { return failed_; }
  JsonError take_error() { return std::move(error_); }
  json take_root() { return std::move(root_); }

 private:
  struct Frame {
    json value;
    std::string key;
  };

  // The path of the innermost open object: only asked for when a key repeats.
  JsonPath path() const {
    JsonPath out;
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      if (stack_[i].value.is_object())
        out.emplace_back(stack_[i].key);
      else
        out.emplace_back(std::nullopt);
    }
    return out;
  }

  bool open(json container) {
    if (stack_.size() >= options_.max_depth) {
      return fault(JsonFault::too_deep,
                   "more than " + std::to_string(options_.max_depth) + " levels of nesting");
    }
    stack_.push_back(Frame{std::move(container), {}});
    return true;
  }

  bool close() {
    json done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }

  bool put(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.value.is_array()) {
      top.value.get_ref<json::array_t&>().push_back(std::move(v));
    } else {
      top.value.get_ref<json::object_t&>()[std::move(top.key)] = std::move(v);
    }
    return true;
  }

  bool fault(JsonFault f, std::string message) {
    error_.fault = f;
    error_.message = std::move(message);
    failed_ = true;
    return false;
  }

  const StrictOptions& options_;
  std::vector<Frame> stack_;
  json root_;
  JsonError error_;
  bool failed_ = false;
};

}  // namespace

Result<nlohmann::json, JsonError> read_strict(std::string_view text, StrictOptions options) {
  Builder builder(options);
  // strict = true: only white space (space, tab, LF, CR) may follow the value. Comments stay off.
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || builder.failed()) {
    JsonError e = builder.take_error();
    if (e.fault == JsonFault::syntax) {
      // The walk agrees with the parser on what JSON is; should it ever find nothing, the text
      // is still refused, as one that ends too early.
      e.syntax = find_syntax_fault(text).value_or(SyntaxFault{text.size(), SyntaxReason::unexpected_end, 0, {}});
      e.message = syntax_reason_text(e.syntax) + " at byte " + std::to_string(e.syntax.position);
    }
    return fail_with(std::move(e));
  }
  return builder.take_root();
}

}  // namespace ov::json
