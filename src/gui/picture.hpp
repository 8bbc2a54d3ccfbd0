#pragma once
// Pictures the program makes itself (the logo) as textures of the window's GL
// context, and drawing them. One convention holds for every such texture: its rows
// hold colours premultiplied by alpha, which linear filtering needs at soft edges
// (a straight colour would be averaged with the black of its transparent
// neighbours), and it is drawn with the blend that matches, source × 1 plus
// destination × (1 − alpha). The toolkit's own drawing (text, shapes) stays straight.
#include <cstdint>
#include <string>

namespace qx::gui {

// A texture of `side` × `side` RGBA rows premultiplied by alpha, labelled `name` for
// graphics debuggers; 0 when none could be made. Needs the window's GL context.
uint64_t upload_premultiplied_picture(const std::string& name, uint32_t side, const uint8_t* rgba);

// An item of `width` × `height` points showing such a texture in the current window,
// blended as premultiplied.
void premultiplied_image(uint64_t texture, float width, float height);

}  // namespace qx::gui
