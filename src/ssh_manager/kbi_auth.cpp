#include "ssh_manager/kbi_auth.hpp"

#include "lib/json_value.hpp"
#include "ssh_manager/kbi_prompts.hpp"
#include "ssh_manager/session_log.hpp"
#include "ssh_manager/text_format.hpp"

namespace tessaline::ssh {

asio::awaitable<KbiResult> keyboard_interactive_auth(SshConnection& conn, const std::string& user,
                                                     const std::string& session_id, const std::string& nonce, App& app,
                                                     KbiPrompts kbi_prompts,
                                                     std::chrono::steady_clock::duration limit) {
  emit_session_log(app, session_id, "Attempting Keyboard-Interactive (verification code) authentication...", "info");
  bool prompted = false;
  auto step = co_await conn.kbi_start(user);
  for (;;) {
    if (!step) co_return KbiResult{KbiResult::Kind::Error, step.error()};
    switch (step->kind) {
      case KbiStep::Kind::Accepted:
        co_return KbiResult{KbiResult::Kind::Accepted, {}};
      case KbiStep::Kind::Rejected:
        if (prompted) {
          emit_session_log(app, session_id, "Verification code rejected by server.", "error");
          co_return KbiResult{KbiResult::Kind::Rejected, {}};
        }
        co_return KbiResult{KbiResult::Kind::NoResult, {}};
      case KbiStep::Kind::Info:
        break;
    }
    const KbiRequest& request = step->request;
    if (request.prompts.empty()) {
      step = co_await conn.kbi_answer({});
      continue;
    }
    prompted = true;
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_oneshot<KbiAnswer>(ex);
    {
      auto map = co_await kbi_prompts->lock();
      (*map)[nonce] = std::make_shared<OneShotSender<KbiAnswer>>(std::move(tx));
    }
    Json payload = Json::object();
    payload["instructions"] = request.instructions;
    payload["name"] = request.name;
    payload["nonce"] = nonce;
    payload["prompts"] = kbi_prompts_to_json(request.prompts);
    app.emit_json_noexcept(format_text("kbi-prompt-{}", session_id), payload);

    auto answer = co_await rx.receive_for(limit);
    if (!answer || !*answer || !**answer) {
      {
        auto map = co_await kbi_prompts->lock();
        map->erase(nonce);
      }
      app.emit_json_noexcept(format_text("kbi-prompt-dismiss-{}", session_id), Json::object());
      emit_session_log(app, session_id, "Verification prompt cancelled or timed out.", "error");
      co_return KbiResult{KbiResult::Kind::Rejected, {}};
    }
    app.emit_json_noexcept(format_text("kbi-prompt-dismiss-{}", session_id), Json::object());
    std::vector<std::string> responses = std::move(***answer);
    responses.resize(request.prompts.size());
    step = co_await conn.kbi_answer(std::move(responses));
  }
}

asio::awaitable<void> remove_host_key_prompt(FingerprintPrompts prompts, std::string nonce) {
  std::shared_ptr<OneShotSender<bool>> removed;
  {
    auto map = co_await prompts->lock();
    auto it = map->find(nonce);
    if (it != map->end()) {
      removed = std::move(it->second);
      map->erase(it);
    }
  }
  // Dropped here, after the lock: a waiter sees the channel closed.
}

asio::awaitable<void> remove_pending_prompt(std::string nonce, FingerprintPrompts fingerprint_prompts,
                                            KbiPrompts kbi_prompts) {
  co_await remove_host_key_prompt(std::move(fingerprint_prompts), nonce);
  std::shared_ptr<OneShotSender<KbiAnswer>> removed;
  {
    auto map = co_await kbi_prompts->lock();
    auto it = map->find(nonce);
    if (it != map->end()) {
      removed = std::move(it->second);
      map->erase(it);
    }
  }
}

PromptGuard::~PromptGuard() { asio::co_spawn(ex_, remove_pending_prompt(nonce_, fp_, kbi_), asio::detached); }

}  // namespace tessaline::ssh
