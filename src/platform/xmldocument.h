#pragma once

#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

#include <initializer_list>
#include <memory>

namespace vexa {

// A node of a parsed reply, read by child position. Positions are 0-based and
// count the child nodes the document keeps: elements and text alike.
class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(pugi::xml_node node) : m_node(node) {}

    bool isNull() const { return !m_node; }
    explicit operator bool() const { return bool(m_node); }

    // Child at position i; throws ReplyError when there is none.
    XmlNode child(int i) const;
    // Child at position i, or a null node.
    XmlNode childOrNull(int i) const;
    // Follows a path of positions (child a, then its child b, ...); throws when a step is missing.
    XmlNode at(std::initializer_list<int> path) const;
    // The text the element holds: the value of its child 0. Throws when it has none.
    QString text() const;
    // As text(), at the end of a path.
    QString textAt(std::initializer_list<int> path) const { return at(path).text(); }
    // As text(), in the reply's own UTF-8, for reads that need no QString.
    const char *textRaw() const { return child(0).m_node.value(); }

    // Reads children at rising positions in one walk, where child() would
    // start again from the first child for each.
    class Cursor {
    public:
        explicit Cursor(const XmlNode &parent) : m_parent(parent.m_node), m_node(m_parent.first_child()) {}
        // The child at position i, which must not be before the one read last;
        // throws as child(i) does.
        XmlNode at(int i);

    private:
        pugi::xml_node m_parent;
        pugi::xml_node m_node;
        int m_pos = 0;
    };

    int childCount() const;
    QString name() const { return QString::fromUtf8(m_node.name()); }
    bool nameIs(const char *name) const;
    // As nameIs(), for the name without its namespace prefix ("r:response" is "response").
    bool localNameIs(const char *name) const;
    QString value() const { return QString::fromUtf8(m_node.value()); }
    // Attribute by its qualified name ("d3p1:type"); empty when absent.
    QString attribute(const char *qualifiedName) const;
    const char *attributeRaw(const char *qualifiedName) const;
    // The node's XML text with its content.
    QString toString() const;

    // Children in order, for walks over long lists (position lookups are linear).
    class Iterator {
    public:
        explicit Iterator(pugi::xml_node n) : m_n(n) {}
        XmlNode operator*() const { return XmlNode(m_n); }
        Iterator &operator++()
        {
            m_n = m_n.next_sibling();
            return *this;
        }
        bool operator!=(const Iterator &o) const { return m_n != o.m_n; }

    private:
        pugi::xml_node m_n;
    };
    struct Children {
        pugi::xml_node parent;
        Iterator begin() const { return Iterator(parent.first_child()); }
        Iterator end() const { return Iterator(pugi::xml_node()); }
    };
    Children children() const { return Children{m_node}; }

    pugi::xml_node raw() const { return m_node; }

private:
    [[noreturn]] void missing(int i) const;
    pugi::xml_node m_node;
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(XmlDocument &&) noexcept;
    XmlDocument &operator=(XmlDocument &&) noexcept;

    // Parses content, replacing what the document held. Throws ReplyError when the
    // content is not a whole, well-formed document: a partial tree is never kept.
    void loadXml(const QByteArray &content, bool preserveWhitespace = false);
    static XmlDocument parse(const QByteArray &content, bool preserveWhitespace = false);

    // The root element; throws when the document has none.
    XmlNode documentElement() const;
    QString toString() const;

private:
    std::unique_ptr<pugi::xml_document> m_doc;
    bool m_preserveWhitespace = false;
};

} // namespace vexa
