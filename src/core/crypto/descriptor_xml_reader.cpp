/*
 * Pulls start elements one at a time from an in-memory XML text, checking well-formedness along
 * the way but keeping no text content. NextStartElement walks past text, end tags and markup up to
 * the next start tag. It leaves that tag's namespace URI, local name and attributes in members for
 * the caller. open_ records each open element's qualified name and how many namespace bindings
 * existed before it, so closing an element cuts bindings_ back to that count. DTDs, undeclared
 * entities and undeclared prefixes all throw XmlSyntaxError.
 */
#include "core/crypto/descriptor_xml_reader.h"

#include "core/platform/utf8.h"

namespace tabrix::core::crypto {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::pair<std::string_view, std::string_view> SplitQName(std::string_view qname) {
  size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return {std::string_view(), qname};
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

}  // namespace

DescriptorXmlReader::DescriptorXmlReader(std::string_view text) : text_(text) {
  // Skips a leading UTF-8 byte-order mark, so parsing starts at the first markup character.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

void DescriptorXmlReader::Fail(const char* what) const {
  throw XmlSyntaxError(std::string(what) + " (at byte " + std::to_string(pos_) + ")");
}

void DescriptorXmlReader::SkipSpace() {
  while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
}

std::string_view DescriptorXmlReader::ReadName() {
  size_t start = pos_;
  // A name starts with a letter, '_', ':' or any byte at or above 0x80, and digits, '-' and '.'
  // may follow. Non-ASCII names are therefore accepted byte by byte, without UTF-8 checks.
  if (AtEnd() || !IsNameStart(static_cast<unsigned char>(text_[pos_]))) Fail("A name was expected");
  while (!AtEnd() && IsNameChar(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  std::string_view name = text_.substr(start, pos_ - start);
  size_t colon = name.find(':');
  // At most one colon is allowed, with text on both sides: "a:b" passes, while ":b", "a:" and
  // "a:b:c" fail.
  if (colon != std::string_view::npos &&
      (colon == 0 || colon + 1 == name.size() || name.find(':', colon + 1) != std::string_view::npos)) {
    Fail("A qualified name is malformed");
  }
  return name;
}

void DescriptorXmlReader::SkipMarkup() {
  auto skip_past = [&](std::string_view close, const char* what) {
    size_t end = text_.find(close, pos_);
    if (end == std::string_view::npos) Fail(what);
    pos_ = end + close.size();
  };
  if (StartsWith("<?")) {
    pos_ += 2;
    skip_past("?>", "A processing instruction is not closed");
  } else if (StartsWith("<!--")) {
    pos_ += 4;
    skip_past("-->", "A comment is not closed");
  } else if (StartsWith("<![CDATA[")) {
    if (open_.empty()) Fail("Character data outside the root element");
    pos_ += 9;
    skip_past("]]>", "A CDATA section is not closed");
  } else {
    // DOCTYPE and every other declaration: DTD processing is prohibited.
    Fail("A DTD or declaration is not allowed");
  }
}

std::string DescriptorXmlReader::DecodeValue(std::string_view raw) const {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    char c = raw[i];
    // A raw '<' is rejected even inside quotes, as XML requires.
    if (c == '<') Fail("'<' is not allowed here");
    if (c != '&') {
      // Attribute-value normalisation turns white space into spaces.
      out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
      ++i;
      continue;
    }
    // The entity name runs to the next ';'. "&;" gives an empty name, which falls through to the
    // undeclared-entity failure.
    size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos) Fail("An entity reference is not closed");
    std::string_view name = raw.substr(i + 1, semi - i - 1);
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() >= 2 && name[0] == '#') {
      // Only a lowercase 'x' marks hex, so "&#X41;" is read as decimal and fails on the 'X'.
      // Limiting a reference to 8 digits keeps it within uint32_t, since even 99999999 or
      // 0xFFFFFFFF fits.
      bool hex = name[1] == 'x';
      std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 8) Fail("A character reference is malformed");
      uint32_t value = 0;
      for (char d : digits) {
        int v;
        if (d >= '0' && d <= '9') v = d - '0';
        else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        else Fail("A character reference is malformed");
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      }
      // These are the XML Char ranges, so surrogates, 0xFFFE, 0xFFFF and C0 controls other than
      // tab, line feed and carriage return are refused.
      bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                     (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
      if (!allowed) Fail("A character reference names an invalid character");
      utf8::AppendScalar(out, static_cast<char32_t>(value));
    } else {
      Fail("An undeclared entity is referenced");
    }
    i = semi + 1;
  }
  return out;
}

// Text is checked but not kept. Outside the root only white space may appear. Inside it, each
// entity reference is decoded and thrown away, only so that a bad one fails.
void DescriptorXmlReader::ReadText() {
  size_t end = text_.find('<', pos_);
  if (end == std::string_view::npos) end = text_.size();
  std::string_view run = text_.substr(pos_, end - pos_);
  if (open_.empty()) {
    for (char c : run) {
      if (!IsSpace(c)) Fail("Text outside the root element");
    }
  } else {
    for (size_t i = 0; i < run.size(); ++i) {
      if (run[i] == '&') {
        size_t semi = run.find(';', i);
        if (semi == std::string_view::npos) Fail("An entity reference is not closed");
        DecodeValue(run.substr(i, semi - i + 1));
        i = semi;
      }
    }
  }
  pos_ = end;
}

std::string_view DescriptorXmlReader::Resolve(std::string_view prefix) const {
  if (prefix == "xml") return kXmlNamespace;
  // Searches the newest binding first, so an inner declaration shadows an outer one. xmlns=""
  // records an empty URI, which gives the same result as no namespace.
  for (size_t i = bindings_.size(); i-- > 0;) {
    if (bindings_[i].first == prefix) return bindings_[i].second;
  }
  if (prefix.empty()) return {};
  Fail("A namespace prefix is not declared");
}

void DescriptorXmlReader::ReadStartTag() {
  if (root_closed_) Fail("More than one root element");
  ++pos_;  // '<'
  std::string_view qname = ReadName();
  attributes_.clear();
  // Recorded before this tag's own xmlns attributes are bound, so its end tag drops exactly the
  // bindings it added.
  const size_t bindings_before = bindings_.size();
  bool empty = false;
  for (;;) {
    size_t before = pos_;
    SkipSpace();
    if (AtEnd()) Fail("A start tag is not closed");
    if (StartsWith("/>")) {
      pos_ += 2;
      empty = true;
      break;
    }
    if (text_[pos_] == '>') {
      ++pos_;
      break;
    }
    // No white space was consumed since the previous attribute value, so for example a="1"b="2"
    // fails.
    if (pos_ == before) Fail("Attributes must be separated by white space");
    std::string_view name = ReadName();
    SkipSpace();
    if (AtEnd() || text_[pos_] != '=') Fail("An attribute has no value");
    ++pos_;
    SkipSpace();
    if (AtEnd() || (text_[pos_] != '"' && text_[pos_] != '\'')) Fail("An attribute value is not quoted");
    char quote = text_[pos_++];
    size_t close = text_.find(quote, pos_);
    if (close == std::string_view::npos) Fail("An attribute value is not closed");
    std::string value = DecodeValue(text_.substr(pos_, close - pos_));
    pos_ = close + 1;
    auto [prefix, local] = SplitQName(name);
    // Duplicates are compared by prefix and local name as written, not by resolved namespace.
    for (const Attribute& a : attributes_) {
      if (a.Prefix == prefix && a.LocalName == local) Fail("An attribute is repeated");
    }
    // Namespace declarations take effect for this element itself and also stay in attributes_ as
    // ordinary attributes.
    if (prefix.empty() && local == "xmlns") {
      bindings_.emplace_back(std::string(), value);
    } else if (prefix == "xmlns") {
      if (value.empty()) Fail("A namespace prefix is bound to nothing");
      bindings_.emplace_back(std::string(local), value);
    }
    attributes_.push_back(Attribute{std::string(prefix), std::string(local), std::move(value)});
  }
  auto [prefix, local] = SplitQName(qname);
  if (prefix == "xmlns") Fail("An element may not use the xmlns prefix");
  // Attribute prefixes are resolved only after all attributes are read, so a declaration later in
  // the same tag still counts. The result is discarded, because only an undeclared prefix matters
  // here.
  for (const Attribute& a : attributes_) {
    if (!a.Prefix.empty() && a.Prefix != "xmlns") Resolve(a.Prefix);
  }
  namespace_uri_ = std::string(Resolve(prefix));
  local_name_ = std::string(local);
  root_seen_ = true;
  open_.push_back(Scope{std::string(qname), bindings_before});
  pending_end_ = empty;
}

void DescriptorXmlReader::ReadEndTag() {
  pos_ += 2;  // "</"
  std::string_view qname = ReadName();
  SkipSpace();
  if (AtEnd() || text_[pos_] != '>') Fail("An end tag is not closed");
  ++pos_;
  if (open_.empty() || open_.back().QualifiedName != qname) Fail("An end tag does not match its start tag");
  bindings_.resize(open_.back().Bindings);
  open_.pop_back();
  if (open_.empty()) root_closed_ = true;
}

bool DescriptorXmlReader::NextStartElement() {
  if (pending_end_) {
    pending_end_ = false;
    bindings_.resize(open_.back().Bindings);
    open_.pop_back();
    if (open_.empty()) root_closed_ = true;
  }
  while (!AtEnd()) {
    if (text_[pos_] != '<') {
      ReadText();
    } else if (StartsWith("</")) {
      ReadEndTag();
    } else if (StartsWith("<?") || StartsWith("<!")) {
      SkipMarkup();
    } else {
      ReadStartTag();
      return true;
    }
  }
  // Reaching the end is valid only after a root element has opened and every element has closed.
  if (!root_seen_) Fail("The document has no root element");
  if (!open_.empty()) Fail("The document ends inside an element");
  return false;
}

// Only unprefixed attributes match. The returned pointer stays valid only until the next start tag
// clears attributes_.
const std::string* DescriptorXmlReader::Attr(std::string_view local_name) const {
  for (const Attribute& a : attributes_) {
    if (a.Prefix.empty() && a.LocalName == local_name) return &a.Value;
  }
  return nullptr;
}

}  // namespace tabrix::core::crypto
