/*
 * Copies the style flags from the open window that holds them, or all off when none does.
 */
#include "conversation/styleflags.h"

#include "platform/window.h"

namespace vexa {

StyleFlags StyleFlags::current()
{
    const StyleFlags *flags = Window::find<StyleFlags>();
    return flags ? *flags : StyleFlags();
}

} // namespace vexa
