#pragma once
// A game's automatic palette: the colours of its art, computed once and
// stored in `game_lighting.auto_palette`; every later call answers the
// stored list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/handle.hpp"

namespace qm::lighting::palette {

// The game's palette as colour texts (most dominant first, possibly empty),
// or none when no picture was found or the first one found is no picture.
// A stored palette is answered as it is, without reading any art. Otherwise
// the first art that gives bytes is used: "library_hero.jpg", then
// "library_header.jpg" of the Steam client's library cache, then a download
// of the stored store metadata's hero, then header picture; the palette
// extracted from it is stored (a failed store is dropped) and answered.
// Blocks (files, network, decoding): call it on the blocking pool.
std::optional<std::vector<std::string>> compute_and_store(const AppHandle& app, std::uint32_t app_id);

// The bytes of a picture at `url` (https, or http where the shared client
// allows it): none for another scheme, a failed or refused request (also a
// redirect to another scheme), a status 400..599, a body over the picture
// cap or a transfer past the 10 s limit.
std::optional<std::vector<std::uint8_t>> download_art(const std::string& url);

}  // namespace qm::lighting::palette
