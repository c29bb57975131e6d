/*
 * Drives graphics card lighting through a vendor SDK whose objects stay on one worker thread.
 * open_com_backend starts that thread and waits for its single reply, the card count, before it
 * builds the backend; after that apply sends one colour per card as a command, and shutdown sends
 * Stop and joins. count_cards and release_sdk_control do their work on the calling thread, in an
 * apartment of their own. In each of these functions the apartment is declared before the SDK
 * objects, so it is destroyed after them.
 */
#include <algorithm>
#include <memory>

#include "lighting/aura.hpp"
#include "lighting/worker.hpp"

namespace qm::lighting::aura {

namespace {

using automation::Object;
using automation::Status;

std::uint32_t clamp_count(std::expected<std::uint32_t, Status> count, std::uint32_t most) {
  if (!count) return 0;
  // A signed count below zero reads as a large unsigned one: none.
  if (*count > 0x7FFFFFFFu) return 0;
  // With most at 8, a count of 3 gives 3 and 200 gives 8; a count of -1 arrives as 0xFFFFFFFF and
  // has already given 0.
  return std::min(*count, most);
}

// Control back to the SDK's own effects.
void release_control(const Object& sdk) {
  const automation::sdk::Value zero = automation::int32_value(0);
  (void)sdk.call("ReleaseControl", std::span(&zero, 1));
}

}  // namespace

std::expected<Object, Status> create_sdk(const automation::Apartment& apartment) {
  return apartment.create(SDK_PROGRAM_ID);
}

std::expected<std::vector<SdkCard>, Status> enumerate_cards(const Object& sdk) {
  const automation::sdk::Value zero = automation::int32_value(0);
  auto collection = sdk.object("Enumerate", automation::sdk::CALL, std::span(&zero, 1));
  if (!collection) return std::unexpected(collection.error());
  auto count = collection->integer("Count", automation::sdk::GET);
  if (!count) return std::unexpected(count.error());
  std::vector<SdkCard> cards;
  const std::uint32_t n = clamp_count(count, MAX_SDK_DEVICES);
  for (std::uint32_t i = 0; i < n; ++i) {
    auto device = collection->item(i);
    // A device that can't be fetched, or whose type can't be read, is passed over, so a card's
    // place in the result can differ from its SDK index.
    if (!device) continue;
    auto type = device->integer("Type", automation::sdk::GET);
    if (!type || *type != GRAPHICS_CARD_TYPE) continue;
    SdkCard card{std::move(*device), {}};
    // The device has already moved into the card, so its lights are read through card.device. A
    // card without readable lights is still kept and counted.
    if (auto lights = card.device.object("Lights", automation::sdk::GET)) {
      const std::uint32_t m = clamp_count(lights->integer("Count", automation::sdk::GET), MAX_SDK_LIGHTS);
      for (std::uint32_t j = 0; j < m; ++j)
        if (auto light = lights->item(j)) card.lights.push_back(std::move(*light));
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

// Counts without calling SwitchMode, unlike com_worker, so no ReleaseControl has to follow.
std::expected<std::size_t, Status> count_cards() {
  auto apartment = automation::Apartment::enter();
  if (!apartment) return std::unexpected(apartment.error());
  auto sdk = create_sdk(*apartment);
  if (!sdk) return std::unexpected(sdk.error());
  auto cards = enumerate_cards(*sdk);
  if (!cards) return std::unexpected(cards.error());
  return cards->size();
}

bool release_sdk_control() {
  auto apartment = automation::Apartment::enter();
  if (!apartment) return false;
  auto sdk = create_sdk(*apartment);
  if (!sdk) return false;
  // Both calls must answer 0 for a true result; on false the USB backend writes a resting colour
  // itself.
  if (sdk->call("SwitchMode") != 0) return false;
  const automation::sdk::Value zero = automation::int32_value(0);
  return sdk->call("ReleaseControl", std::span(&zero, 1)) == 0;
}

void com_worker(ComCommands::Receiver commands, ComReply::Sender reply) {
  auto apartment = automation::Apartment::enter();
  if (!apartment) {
    reply.send(std::nullopt);
    return;
  }
  auto sdk = create_sdk(*apartment);
  if (!sdk || sdk->call("SwitchMode") != 0) {
    reply.send(std::nullopt);
    return;
  }
  auto cards = enumerate_cards(*sdk);
  if (!cards) {
    reply.send(std::nullopt);
    return;
  }
  // SwitchMode has already succeeded here, so control is given back before the thread reports that
  // it has nothing to drive.
  if (cards->empty()) {
    release_control(*sdk);
    reply.send(std::nullopt);
    return;
  }
  reply.send(cards->size());
  while (auto command = commands.recv()) {
    if (std::holds_alternative<Stop>(*command)) break;
    const auto& colours = std::get<std::vector<Rgb>>(*command);
    // Colours pair with cards by position, and the shorter list sets the bound so that neither
    // index runs past its end.
    const std::size_t n = std::min(colours.size(), cards->size());
    for (std::size_t i = 0; i < n; ++i) {
      const SdkCard& card = (*cards)[i];
      const automation::sdk::Value colour = automation::uint32_value(packed_color(colours[i]));
      for (const auto& light : card.lights) (void)light.put("Color", colour);
      (void)card.device.call("Apply");
    }
  }
  release_control(*sdk);
  // The lights, the devices and the SDK object go, then the thread leaves.
}

AuraComBackend::AuraComBackend(std::size_t cards, ComCommands::Sender commands, std::jthread worker)
    : worker_(std::move(worker)), commands_(std::move(commands)) {
  ids_.reserve(cards);
  // The ids gpu0, gpu1 and so on follow the order of enumerate_cards, which lets the worker match
  // colours to cards by index alone.
  for (std::size_t i = 0; i < cards; ++i) ids_.push_back("gpu" + std::to_string(i));
  colours_.reserve(cards);
}

void AuraComBackend::apply(const LightingFrame& frame) {
  colours_.clear();
  for (const auto& id : ids_) colours_.push_back(color_for_target(frame, id, 0));
  if (commands_) (void)commands_->send(colours_);
}

void AuraComBackend::shutdown() && {
  if (commands_) (void)commands_->send(Stop{});
  // Waits until the worker has left its loop, released control and dropped its SDK objects.
  if (worker_.joinable()) worker_.join();
  commands_.reset();
}

std::unique_ptr<LightingBackend> open_com_backend() {
  auto [commands, receiver] = ComCommands::make();
  auto [reply, answer] = ComReply::make();
  // The body is copied into the thread: its move-only ends travel in a shared box.
  auto ends = std::make_shared<std::pair<ComCommands::Receiver, ComReply::Sender>>(std::move(receiver), std::move(reply));
  auto worker = start_worker("aura-sdk", [ends](std::stop_token) {
    com_worker(std::move(ends->first), std::move(ends->second));
  });
  ends.reset();
  if (!worker) return nullptr;
  const auto cards = answer.recv();
  if (!cards || !*cards || **cards == 0) {
    worker->join();  // it has ended, or ends now that no sender is left
    return nullptr;
  }
  return std::make_unique<AuraComBackend>(**cards, std::move(commands), std::move(*worker));
}

}  // namespace qm::lighting::aura
