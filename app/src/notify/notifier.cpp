/*
 * Decides which phone events become notifications and passes the resulting calls to a queue. A
 * session end stores its time in `away_since_`; the next session start removes it, and a delayed
 * check reads it in between. A recorded absence shorter than 60 s therefore gives neither a
 * disconnect nor a connect notice. Refusals are limited separately, per code. `create` must build
 * the object, because the callbacks it installs need a finished shared pointer.
 */
#include "notify/notifier.h"

#include <array>
#include <cstdint>
#include <thread>

#include "common/hex.h"
#include "crypto/random.h"
#include "i18n/language_settings.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

constexpr auto kAwayLimit = 60s;
constexpr auto kRefusalWindow = 600s;

// A clock that reads earlier than `since` counts as less than the limit.
bool at_least(NotifierConfig::Clock::time_point now, NotifierConfig::Clock::time_point since,
              std::chrono::seconds limit) {
  // Exactly the limit is enough: a check that runs 60 s after the stored time passes.
  return now >= since && now - since >= limit;
}

std::string random_id() {
  std::array<std::uint8_t, 8> bytes{};
  random_bytes(bytes);
  return to_hex(bytes);
}

}  // namespace

std::shared_ptr<Notifier> Notifier::create(NotifierConfig config) {
  if (!config.run_later) {
    config.run_later = [](std::chrono::seconds delay, std::function<void()> work) {
      std::thread([delay, work = std::move(work)] {
        std::this_thread::sleep_for(delay);
        work();
      }).detach();
    };
  }
  if (!config.new_id)
    config.new_id = &random_id;
  if (!config.translate) {
    config.translate = [](std::string_view key, std::span<const i18n::Param> params) {
      return i18n::translate(key, params);
    };
  }
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<Notifier> notifier(new Notifier(std::move(config)));
  if (!notifier->config_.post_queue) {
    // With an injected queue no thread is made and `poster_` stays null, which is why
    // `wait_posted` tests it. The raw pointer is fine inside the queue function, as the notifier
    // owns both.
    notifier->poster_ = std::make_unique<WorkerThread>("ov-notify");
    notifier->config_.post_queue = [poster = notifier->poster_.get()](std::function<void()> work) {
      poster->post(std::move(work));
    };
  }
  if (notifier->config_.center) {
    // The notifier holds the centre, so a strong pointer in the centre's handler would keep both
    // alive. With the weak one, a click after the notifier is gone does nothing.
    notifier->config_.center->set_click_handler(
        [weak = std::weak_ptr<Notifier>(notifier)](const std::string& id) {
          if (auto self = weak.lock())
            self->on_click(id);
        });
  }
  return notifier;
}

Notifier::Notifier(NotifierConfig config) : config_(std::move(config)) {}

Notifier::~Notifier() {
  // A call in progress ends within the centre's own time limits; the rest is not sent.
  closing_ = true;
  // Ends the worker while the other members still exist, since its queued work reads `closing_`
  // through `this`. With the flag already set, that work skips the centre.
  poster_.reset();
}

void Notifier::wait_posted() {
  if (poster_)
    poster_->wait_idle();
}

// Callers must have checked that there is a centre, because the work dereferences it. The work
// holds its own share of the centre but a plain `this`, so the queue must not run it after the
// notifier is gone.
void Notifier::to_centre(std::function<void(NotificationCenter& center)> call) {
  config_.post_queue([this, center = config_.center, call = std::move(call)] {
    if (!closing_)
      call(*center);
  });
}

bool Notifier::switched_off() const {
  // A marker whose status cannot be read counts as absent.
  std::error_code error;
  return std::filesystem::exists(config_.off_marker, error) && !error;
}

std::string Notifier::text(std::string_view key, std::span<const i18n::Param> params) const {
  return config_.translate(key, params);
}

void Notifier::post_notification(const std::string& title, const std::string& body) {
  if (switched_off() || !config_.center)
    return;
  // Title and body are copied, as the work outlives this call. Availability is asked on the queue,
  // so the caller does not wait for it.
  to_centre([id = config_.new_id(), title, body](NotificationCenter& center) {
    if (!center.available())
      return;
    center.post(id, title, body);
  });
}

void Notifier::notify_phone_connected(std::string_view phone_id, std::string_view phone_name) {
  // The once flag is not spent while notifications are off, so a later session can still ask. The
  // request is queued before this session's own notice and goes out even if that notice is held
  // back.
  if (!switched_off() && config_.center)
    std::call_once(permission_asked_,
                   [&] { to_centre([](NotificationCenter& center) { center.request_permission(); }); });

  std::optional<Clock::time_point> left;
  {
    std::lock_guard lock(away_mutex_);
    const auto it = away_since_.find(phone_id);
    if (it != away_since_.end()) {
      left = it->second;
      // Removed even when no notice follows. A phone that leaves at 100 s and returns at 130 s was
      // away 30 s, so nothing is posted, and the check at 160 s finds no entry.
      away_since_.erase(it);
    }
  }
  const auto now = config_.now();
  // No entry counts as a long absence: a phone not seen before, or one whose last session ended
  // for a reason that is not recorded.
  const bool back_after_absence = !left || at_least(now, *left, kAwayLimit);
  if (!back_after_absence || !at_least(now, config_.started, kAwayLimit))
    return;
  const i18n::Param name{"name", phone_name};
  const std::string body =
      config_.connected_body_key ? config_.connected_body_key() : "notify.connected.body";
  post_notification(text("notify.connected.title", {&name, 1}), text(body));
}

void Notifier::notify_phone_disconnected(std::string_view phone_id, std::string_view reason) {
  // These ends store no time and schedule no check, so a quick return after them is not treated as
  // a short absence.
  if (reason == "quit" || reason == "revoked" || reason == "taken_over" ||
      reason == "host_disconnected")
    return;
  {
    std::lock_guard lock(away_mutex_);
    away_since_[std::string(phone_id)] = config_.now();
  }
  // The identifier is copied because the view may be gone in 60 s. The weak pointer keeps a
  // waiting check from prolonging the notifier's life.
  config_.run_later(kAwayLimit, [weak = weak_from_this(), id = std::string(phone_id)] {
    if (auto self = weak.lock())
      self->disconnect_notice(id);
  });
}

void Notifier::disconnect_notice(std::string_view phone_id) {
  // The name comes from the saved list at this moment, so a phone removed during the wait gets no
  // notice. Without the callback the list is empty and nothing is posted.
  const std::vector<Phone> phones = config_.saved_phones ? config_.saved_phones() : std::vector<Phone>{};
  const auto phone = find_phone(phones, phone_id);
  if (!phone)
    return;
  // For example, a phone leaves at 100 s, returns at 120 s and leaves again at 140 s. The check at
  // 160 s sees an absence of 20 s and stays silent; the one at 200 s posts.
  std::optional<Clock::time_point> left;
  {
    std::lock_guard lock(away_mutex_);
    const auto it = away_since_.find(phone_id);
    if (it != away_since_.end())
      left = it->second;
  }
  // A younger entry means the phone came back and left again: the notice of that later end
  // decides. The entry stays until the phone's next session start.
  if (!left || !at_least(config_.now(), *left, kAwayLimit))
    return;
  const i18n::Param name{"name", phone->name};
  post_notification(text("notify.disconnected.title", {&name, 1}), text("notify.disconnected.body"));
}

void Notifier::notify_phone_refused(std::string_view code) {
  std::string_view title_key;
  std::string_view body_key;
  if (code == "version_phone_older") {
    title_key = "notify.phone_older.title";
    body_key = "notify.phone_older.body";
  } else if (code == "version_phone_newer") {
    title_key = "notify.phone_newer.title";
    body_key = "notify.phone_newer.body";
  } else {
    // Other codes stop here, before they can add an entry to the map.
    return;
  }
  {
    // The window runs from every let-through refusal, shown or not.
    std::lock_guard lock(refusal_mutex_);
    // Test and update share one lock, so two simultaneous refusals with the same code cannot both
    // pass. A suppressed refusal does not extend the window: of refusals at 0, 300 and 600 s, the
    // first and third pass.
    const auto now = config_.now();
    const auto it = last_refusal_notice_.find(code);
    if (it != last_refusal_notice_.end() && !at_least(now, it->second, kRefusalWindow))
      return;
    last_refusal_notice_[std::string(code)] = now;
  }
  post_notification(text(title_key), text(body_key));
}

// The identifier is ignored, since each notification leads to the same window.
void Notifier::on_click(const std::string&) {
  if (config_.show_main_window)
    config_.show_main_window();
}

}  // namespace ov
