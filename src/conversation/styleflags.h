#pragma once

namespace vexa {

// Bold, italic and underline for the user's outgoing messages. The buddy-list
// window holds them for every conversation; a message window reads them from
// whichever open window holds them, without knowing its class.
class StyleFlags {
public:
    virtual ~StyleFlags() = default;

    bool isUnderline = false;
    bool isItalic = false;
    bool isBold = false;

    // The flags of the open window that holds them; all off when there is none.
    static StyleFlags current();
};

} // namespace vexa
