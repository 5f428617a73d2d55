/*
 * Maps a tag name to a numeric id by its first letters instead of its full spelling. idOfName
 * picks a list of rules by the first letter, and firstMatch returns the id of the first rule that
 * fits, so the order of the rules is part of the result. The comparison is case-sensitive and the
 * rules are in lower case, so the name must be too.
 */
#include "webdocs/html/html_tag_ids.h"

#include <initializer_list>

namespace quorvan::htmltag {
namespace {

struct Rule {
  std::string_view prefix;
  int id;
  bool alone = false;  // The name must be exactly the prefix.
};

int firstMatch(std::string_view name, std::initializer_list<Rule> rules) {
  for (const Rule& rule : rules) {
    // A rule without `alone` also takes longer names, so a new rule must stand before any shorter
    // prefix that would catch its names.
    if (rule.alone ? name == rule.prefix : name.starts_with(rule.prefix)) return rule.id;
  }
  return kCustom;
}

}  // namespace

int idOfName(std::string_view name) {
  // Must come before the switch, as `front()` on an empty view is undefined.
  if (name.empty()) return kCustom;
  switch (name.front()) {
    case 'a':
      // The single letter has to match alone, or it would take every name in this group; "abbr"
      // fits no rule and is custom.
      return firstMatch(name, {{"a", kA, true}, {"area", kArea}, {"address", kAddress}, {"applet", kApplet}});
    case 'b':
      // "basef" stands before "base", which would otherwise claim "basefont".
      return firstMatch(name, {{"b", kB, true},
                               {"br", kBr},
                               {"bi", kBig},
                               {"body", kBody},
                               {"basef", kBasefont},
                               {"base", kBase},
                               {"block", kBlockquote},
                               {"bgso", kBgsound},
                               {"blin", kBlink},
                               {"butt", kButton}});
    case 'c':
      // "colg" stands before "col" for the same reason: "colgroup" starts with both.
      return firstMatch(
          name, {{"cent", kCenter}, {"capt", kCaption}, {"colg", kColgroup}, {"col", kCol}, {"cite", kCite}});
    case 'd':
      // The short prefix "de" takes "details" as well as "del".
      return firstMatch(name,
                        {{"dl", kDl}, {"dt", kDt}, {"dd", kDd}, {"div", kDiv}, {"dir", kDir}, {"de", kDel}});
    case 'e': return firstMatch(name, {{"emb", kEmbed}, {"em", kEm}});
    case 'f':
      // "frams" must be tried first, since "frameset" and "frame" part only after their common
      // start.
      return firstMatch(
          name,
          {{"frams", kFrameset}, {"fram", kFrame}, {"fiel", kFieldset}, {"fon", kFont}, {"for", kForm}});
    case 'h':
      return firstMatch(name, {{"h1", kH1},
                               {"hr", kHr},
                               {"h2", kH2},
                               {"h3", kH3},
                               {"h4", kH4},
                               {"h5", kH5},
                               {"h6", kH6},
                               {"ht", kHtml},
                               {"he", kHead}});
    case 'i':
      return firstMatch(name, {{"i", kI, true},
                               {"im", kImg},
                               {"input", kInput},
                               {"if", kIframe},
                               {"isindex", kIsindex},
                               {"ins", kIns},
                               {"ilay", kIlayer}});
    // The first letter alone decides here, so "kbd" gets this id too.
    case 'k': return kKeygen;
    case 'l':
      // "link" goes before "li", which is its beginning.
      return firstMatch(name,
                        {{"link", kLink}, {"li", kLi}, {"lab", kLabel}, {"lay", kLayer}, {"leg", kLegend}});
    case 'm':
      // "mar" also takes "mark", while "main" fits no rule and is custom.
      return firstMatch(name, {{"meta", kMeta},
                               {"mso:div", kMsoDiv},
                               {"map", kMap},
                               {"menu", kMenu},
                               {"mar", kMarquee},
                               {"mul", kMulticol}});
    case 'n':
      return firstMatch(
          name,
          {{"nos", kNoscript}, {"nof", kNoframes}, {"nob", kNobr}, {"noe", kNoembed}, {"nol", kNolayer}});
    case 'o':
      // "option" and "optgroup" differ from the fourth letter on, so these prefixes are as short
      // as they can be.
      return firstMatch(name, {{"opti", kOption}, {"obj", kObject}, {"ol", kOl}, {"optg", kOptgroup}});
    case 'p': return firstMatch(name, {{"p", kP, true}, {"pre", kPre}, {"param", kParam}});
    case 's':
      return firstMatch(name, {{"s", kS, true},
                               {"sp", kSpan},
                               {"strong", kStrong},
                               {"script", kScript},
                               {"style", kStyle},
                               {"sele", kSelect},
                               {"smal", kSmall},
                               {"strik", kStrike},
                               {"sub", kSub},
                               {"sup", kSup},
                               {"serv", kServer}});
    case 't':
      // "thead" must precede "th". The first rule also takes longer names such as "track".
      return firstMatch(name, {{"tr", kTr},
                               {"td", kTd},
                               {"table", kTable},
                               {"thead", kThead},
                               {"th", kTh},
                               {"title", kTitle},
                               {"tfoot", kTfoot},
                               {"texta", kTextarea},
                               {"tbody", kTbody},
                               {"tt", kTt}});
    case 'u': return firstMatch(name, {{"u", kU, true}, {"ul", kUl}});
    case 'v': return kVar;
    case 'w': return kWbr;
    default: return kCustom;
  }
}

}  // namespace quorvan::htmltag
