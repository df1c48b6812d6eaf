#include "conversation/styleflags.h"

#include "platform/window.h"

namespace vexa {

StyleFlags StyleFlags::current()
{
    for (Window *w : Window::openWindows())
        if (const auto *flags = dynamic_cast<const StyleFlags *>(w))
            return *flags;
    return {};
}

} // namespace vexa
