#include "platform/xmldocument.h"

#include "platform/handler.h"

#include <cstring>
#include <sstream>

namespace vexa {

XmlNode XmlNode::childOrNull(int i) const
{
    if (!m_node || i < 0)
        return XmlNode();
    pugi::xml_node c = m_node.first_child();
    for (; c && i > 0; --i)
        c = c.next_sibling();
    return XmlNode(c);
}

XmlNode XmlNode::child(int i) const
{
    XmlNode c = childOrNull(i);
    if (!c)
        missing(i);
    return c;
}

XmlNode XmlNode::at(std::initializer_list<int> path) const
{
    XmlNode n = *this;
    for (int i : path)
        n = n.child(i);
    return n;
}

XmlNode XmlNode::Cursor::at(int i)
{
    Q_ASSERT(i >= m_pos);
    for (; m_node && m_pos < i; ++m_pos)
        m_node = m_node.next_sibling();
    if (!m_node)
        XmlNode(m_parent).missing(i);
    return XmlNode(m_node);
}

QString XmlNode::text() const
{
    return child(0).value();
}

int XmlNode::childCount() const
{
    int n = 0;
    for (pugi::xml_node c = m_node.first_child(); c; c = c.next_sibling())
        ++n;
    return n;
}

bool XmlNode::nameIs(const char *name) const
{
    return m_node && std::strcmp(m_node.name(), name) == 0;
}

bool XmlNode::localNameIs(const char *name) const
{
    if (!m_node)
        return false;
    const char *full = m_node.name();
    const char *colon = std::strrchr(full, ':');
    return std::strcmp(colon ? colon + 1 : full, name) == 0;
}

const char *XmlNode::attributeRaw(const char *qualifiedName) const
{
    return m_node.attribute(qualifiedName).value();
}

QString XmlNode::attribute(const char *qualifiedName) const
{
    return QString::fromUtf8(attributeRaw(qualifiedName));
}

QString XmlNode::toString() const
{
    std::ostringstream out;
    m_node.print(out, "", pugi::format_raw);
    return QString::fromStdString(out.str());
}

void XmlNode::missing(int i) const
{
    if (!m_node)
        throw ReplyError(QStringLiteral("reply has no node here"));
    throw ReplyError(QStringLiteral("<%1> has no child %2").arg(name()).arg(i));
}

XmlDocument::XmlDocument() : m_doc(std::make_unique<pugi::xml_document>()) {}
XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument &&) noexcept = default;
XmlDocument &XmlDocument::operator=(XmlDocument &&) noexcept = default;

namespace {

bool isBlank(const char *text)
{
    for (; *text; ++text)
        if (!std::strchr(" \t\r\n", *text))
            return false;
    return true;
}

// pugixml takes several roots, or text beside the root, without complaint (and
// in document mode drops that text unseen). Either means the content is not one
// whole document. Blank text between top-level nodes is harmless and removed.
const char *topLevelFault(pugi::xml_document &doc)
{
    int roots = 0;
    for (pugi::xml_node n = doc.first_child(), next; n; n = next) {
        next = n.next_sibling();
        if (n.type() == pugi::node_element)
            ++roots;
        else if (n.type() == pugi::node_pcdata && isBlank(n.value()))
            doc.remove_child(n);
        else
            return "text outside the root element";
    }
    if (roots == 0)
        return "no root element";
    return roots > 1 ? "more than one root element" : nullptr;
}

// Indentation grows with depth on every line, so a deeply nested reply would
// print as gigabytes of spaces; past this depth the text form is unindented.
constexpr int kMaxIndentedDepth = 64;

bool deeperThan(pugi::xml_document &doc, int limit)
{
    struct Probe : pugi::xml_tree_walker {
        int limit = 0;
        bool deep = false;
        bool for_each(pugi::xml_node &) override
        {
            deep = depth() > limit;
            return !deep;
        }
    } probe;
    probe.limit = limit;
    doc.traverse(probe);
    return probe.deep;
}

} // namespace

void XmlDocument::loadXml(const QByteArray &content, bool preserveWhitespace)
{
    // Parsed as a fragment so that text beside the root is kept and can be refused.
    unsigned options = pugi::parse_default | pugi::parse_fragment;
    if (preserveWhitespace)
        options |= pugi::parse_ws_pcdata;
    m_preserveWhitespace = preserveWhitespace;
    const pugi::xml_parse_result result = m_doc->load_buffer(content.constData(), size_t(content.size()), options);
    if (!result) {
        // pugixml keeps the tree parsed up to the error; it must never be read.
        m_doc->reset();
        throw ReplyError(QStringLiteral("reply is not XML (%1 at offset %2)")
                             .arg(QString::fromUtf8(result.description()))
                             .arg(result.offset));
    }
    if (const char *fault = topLevelFault(*m_doc)) {
        m_doc->reset();
        throw ReplyError(QStringLiteral("reply is not XML (%1)").arg(QString::fromUtf8(fault)));
    }
}

XmlDocument XmlDocument::parse(const QByteArray &content, bool preserveWhitespace)
{
    XmlDocument doc;
    doc.loadXml(content, preserveWhitespace);
    return doc;
}

XmlNode XmlDocument::documentElement() const
{
    pugi::xml_node root = m_doc->document_element();
    if (!root)
        throw ReplyError(QStringLiteral("reply has no root element"));
    return XmlNode(root);
}

QString XmlDocument::toString() const
{
    std::ostringstream out;
    // Indenting adds blank text, which a document that keeps whitespace would read back as nodes.
    const bool raw = m_preserveWhitespace || deeperThan(*m_doc, kMaxIndentedDepth);
    const unsigned format = raw ? pugi::format_raw : pugi::format_default;
    m_doc->save(out, "  ", format | pugi::format_no_declaration);
    return QString::fromStdString(out.str());
}

} // namespace vexa
