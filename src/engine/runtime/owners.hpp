#pragma once
// Owners of orders: 16-bit ids handed out under one lock, each with a unique
// display name. Owner 0 is the built-in "manual" owner, never registered and
// never released. An owner is released only when no shard holds a working
// order of it; the check and the removal happen under the registry lock, so
// no order can be counted for an owner that is being released.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api.hpp"
#include "engine/runtime/engine.hpp"

namespace qx::engine {

inline constexpr uint16_t kManualOwner = 0;

// Registers under the registry lock the caller holds: the next free id from
// the cursor, the name cut to 31 bytes and made unique with " #2", " #3", ...
std::expected<uint16_t, core::ApiError> owner_register(OwnerRegistry& registry, std::string_view name, uint8_t kind);

// The engine's register: EngineStopped once the engine stopped.
std::expected<uint16_t, core::ApiError> engine_register_owner(Engine& e, std::string_view name, uint8_t kind);
// "manual" for owner 0, the registered name, or none.
std::optional<std::string> engine_owner_name(Engine& e, uint16_t owner);
// Releases a registered owner once no shard holds a working order of it.
// Every shard is asked (250 ms each) while the registry lock is held; a
// stopped engine can no longer be asked and refuses with EngineStopped.
std::expected<void, core::ApiError> engine_release_owner(Engine& e, uint16_t owner);

// Counts the working orders of one owner on a shard; answers with the count.
class OwnerOrderCountCommand final : public EngineCommand {
 public:
  OwnerOrderCountCommand(uint16_t owner, std::shared_ptr<ReplySlot<uint32_t>> reply)
      : owner_(owner), reply_(std::move(reply)) {}
  void execute(ShardState& s) override;
  // Wakes the requester, which then sees the stop and asks no further shard.
  void complete_stopped() override { reply_->set(0); }

 private:
  uint16_t owner_;
  std::shared_ptr<ReplySlot<uint32_t>> reply_;
};

// The number of working orders of `owner` on a shard's instruments.
uint32_t shard_count_owner_orders(ShardState& s, uint16_t owner);

}  // namespace qx::engine
