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

void XmlDocument::loadXml(const QByteArray &content, bool preserveWhitespace)
{
    unsigned options = pugi::parse_default;
    if (preserveWhitespace)
        options |= pugi::parse_ws_pcdata;
    const pugi::xml_parse_result result = m_doc->load_buffer(content.constData(), size_t(content.size()), options);
    if (!result) {
        // pugixml keeps the tree parsed up to the error; it must never be read.
        m_doc->reset();
        throw ReplyError(QStringLiteral("reply is not XML (%1 at offset %2)")
                             .arg(QString::fromUtf8(result.description()))
                             .arg(result.offset));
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
    m_doc->save(out, "  ", pugi::format_default | pugi::format_no_declaration);
    return QString::fromStdString(out.str());
}

} // namespace vexa
