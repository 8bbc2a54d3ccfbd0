#include "engine/runtime/owners.hpp"

#include <set>

#include "engine/runtime/commands.hpp"
#include "oms/digest.hpp"

namespace qx::engine {

namespace {

constexpr size_t kOwnerNameMax = 31;
constexpr size_t kMaxOwners = 65'535;

uint16_t next_id(uint16_t id) {
  return id == 65'535 ? 1 : static_cast<uint16_t>(id + 1);
}

}  // namespace

std::expected<uint16_t, core::ApiError> owner_register(OwnerRegistry& r, std::string_view name, uint8_t kind) {
  if (r.owners.size() >= kMaxOwners) return std::unexpected(core::ApiError::invalid("no free owner id"));
  uint16_t id = r.next_owner == 0 ? 1 : r.next_owner;
  while (r.owners.contains(id)) id = next_id(id);
  r.next_owner = next_id(id);

  std::string chosen(utf8_prefix(name, kOwnerNameMax));
  bool taken = false;
  for (const auto& [_, info] : r.owners) taken |= info.name == chosen;
  if (taken) {
    std::set<std::string_view> names;
    for (const auto& [_, info] : r.owners) names.insert(info.name);
    const std::string base = chosen;
    for (uint32_t n = 2;; ++n) {
      const std::string suffix = " #" + std::to_string(n);
      std::string candidate = std::string(utf8_prefix(base, kOwnerNameMax - suffix.size())) + suffix;
      if (!names.contains(candidate)) {
        chosen = std::move(candidate);
        break;
      }
    }
  }
  r.owners.emplace(id, OwnerInfo{std::move(chosen), kind});
  return id;
}

std::expected<uint16_t, core::ApiError> engine_register_owner(Engine& e, std::string_view name, uint8_t kind) {
  if (e.stopped.load(std::memory_order_acquire)) return std::unexpected(core::ApiError::engine_stopped());
  std::lock_guard g(e.owners.lock);
  return owner_register(e.owners, name, kind);
}

std::optional<std::string> engine_owner_name(Engine& e, uint16_t owner) {
  if (owner == kManualOwner) return "manual";
  std::lock_guard g(e.owners.lock);
  const auto it = e.owners.owners.find(owner);
  if (it == e.owners.owners.end()) return std::nullopt;
  return it->second.name;
}

std::expected<void, core::ApiError> engine_release_owner(Engine& e, uint16_t owner) {
  if (owner == kManualOwner) return std::unexpected(core::ApiError::invalid("the manual owner is never released"));
  {
    std::lock_guard g(e.owners.lock);
    if (!e.owners.owners.contains(owner)) return std::unexpected(core::ApiError::invalid("unknown owner"));
  }
  // The shards are asked without the registry lock, so registering and naming owners
  // never wait on a slow shard; a release of the same id meanwhile leaves nothing to
  // remove below. A stopped engine (or one without shard threads) holds no working
  // order to count.
  const auto asking = [&] {
    return e.running.load(std::memory_order_acquire) && !e.stopped.load(std::memory_order_acquire);
  };
  for (size_t k = 0; k < e.shard_count() && asking(); ++k) {
    auto slot = std::make_shared<ReplySlot<uint32_t>>();
    engine_send_to_shard(e, k, std::make_unique<OwnerOrderCountCommand>(owner, slot));
    const std::optional<uint32_t> count = reply_wait_parked(e, slot, kLightReplyWait);
    // A stop while asking answers the command with its stop answer: the engine is
    // stopped, so the remaining shards are not asked.
    if (!asking()) break;
    if (!count) return std::unexpected(core::ApiError::timeout());
    if (*count != 0) return std::unexpected(core::ApiError::invalid("the owner still has working orders"));
  }
  std::lock_guard g(e.owners.lock);
  e.owners.owners.erase(owner);
  return {};
}

uint32_t shard_count_owner_orders(ShardState& s, uint16_t owner) {
  uint32_t n = 0;
  for (const InstrumentState& inst : s.instruments) {
    oms::oms_list_open_orders(s.oms, inst.instrument_id, s.row_scratch);
    for (const oms::OrderRow& row : s.row_scratch) n += static_cast<uint16_t>(row.owner >> 48) == owner ? 1 : 0;
  }
  return n;
}

void OwnerOrderCountCommand::execute(ShardState& s) {
  reply_->set(shard_count_owner_orders(s, owner_));
}

}  // namespace qx::engine
