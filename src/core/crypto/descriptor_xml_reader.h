// A small pull reader for the Agile descriptor's XML: start elements with
// their resolved namespace and attributes, in document order. It checks that
// the document is well-formed (nesting, quoting, entities, namespace
// prefixes) and refuses any DOCTYPE, so no entity can expand or resolve
// outside the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabrix::core::crypto {

class DescriptorXmlReader {
 public:
  struct Attribute {
    std::string Prefix;
    std::string LocalName;
    std::string Value;
  };

  explicit DescriptorXmlReader(std::string_view text);

  // Moves to the next start element; false at the end of a well-formed
  // document. Throws XmlSyntaxError on anything else.
  bool NextStartElement();

  std::string_view LocalName() const { return local_name_; }
  std::string_view NamespaceUri() const { return namespace_uri_; }
  // An unprefixed attribute's value, or nullptr when absent.
  const std::string* Attr(std::string_view local_name) const;

  class XmlSyntaxError : public std::exception {
   public:
    explicit XmlSyntaxError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

   private:
    std::string message_;
  };

 private:
  struct Scope {
    std::string QualifiedName;
    size_t Bindings;  // namespace bindings in force before this element
  };

  [[noreturn]] void Fail(const char* what) const;
  bool AtEnd() const { return pos_ >= text_.size(); }
  bool StartsWith(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }
  void SkipSpace();
  std::string_view ReadName();
  void SkipMarkup();  // comment, processing instruction, CDATA
  void ReadText();
  void ReadStartTag();
  void ReadEndTag();
  std::string DecodeValue(std::string_view raw) const;
  std::string_view Resolve(std::string_view prefix) const;

  std::string_view text_;
  size_t pos_ = 0;
  bool root_seen_ = false;
  bool root_closed_ = false;
  std::vector<Scope> open_;
  std::vector<std::pair<std::string, std::string>> bindings_;
  std::string local_name_;
  std::string namespace_uri_;
  std::vector<Attribute> attributes_;
  bool pending_end_ = false;  // an empty-element tag still to be closed
};

}  // namespace tabrix::core::crypto
