/*
 * Reads one pixel of an X window over a display connection of its own, closed on every return, and
 * gives it as 0xAARRGGBB. The window's attributes are checked before a 1×1 ZPixmap image is
 * copied, and each channel is scaled from the image's colour masks to 0..255.
 */
#include "ScreenPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace ovelle::testtools
{

std::optional<std::uint32_t> readWindowPixel (unsigned long window, int x, int y)
{
    const std::unique_ptr<Display, decltype (&XCloseDisplay)> display (XOpenDisplay (nullptr),
                                                                       &XCloseDisplay);
    if (display == nullptr)
        return std::nullopt;

    // XGetImage on a window that is not viewable, or outside it, is an X
    // error; JUCE's handler would swallow it, but better not to ask.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes (display.get(), window, &attributes) == 0 ||
        attributes.map_state != IsViewable || x < 0 || y < 0 || x >= attributes.width ||
        y >= attributes.height)
        return std::nullopt;

    const auto destroyImage = [] (XImage* image) { XDestroyImage (image); };
    const std::unique_ptr<XImage, decltype (destroyImage)> image (
        XGetImage (display.get(), window, x, y, 1, 1, AllPlanes, ZPixmap), destroyImage);
    if (image == nullptr)
        return std::nullopt;

    const auto pixel = XGetPixel (image.get(), 0, 0);
    const auto channel = [&] (unsigned long mask)
    {
        // A mask of zero would keep the shift loop below from ever ending.
        if (mask == 0)
            return 0ul;
        int shift = 0;
        while (((mask >> shift) & 1ul) == 0)
            ++shift;
        const auto maximum = mask >> shift;
        // For a mask of 0xf800, shift is 11 and maximum 31, so a raw 16 gives 16 * 255 / 31 = 131.
        return ((pixel & mask) >> shift) * 255ul / maximum;
    };
    // Alpha is always set to 0xff, whatever the window holds.
    return 0xff000000u | static_cast<std::uint32_t> (channel (image->red_mask) << 16) |
           static_cast<std::uint32_t> (channel (image->green_mask) << 8) |
           static_cast<std::uint32_t> (channel (image->blue_mask));
}

} // namespace ovelle::testtools
