// A small backtracking matcher for the patterns the tests check output with,
// in place of <regex> (which costs seconds of compile time per file).
// The syntax is a subset of ECMAScript: literals and escaped characters,
// ".", classes "[a-z]" "[^|]", "\d \D \s \S \w \W \n \t \r", groups "( )" and
// "(?: )", alternation "|", the quantifiers "* + ? {n} {n,} {n,m}" with their
// lazy forms, and the anchors "^ $" (at line ends too with MULTILINE).
// Anything else is refused with std::invalid_argument, so that a pattern
// never silently means something else. Replacement texts are taken literally.
#pragma once

#include <bitset>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zqtest {

// One group of a match: the text it took, empty and not matched when the
// group took no part.
struct RegexSub {
    // Tells a group that took empty text from one that took no part: after "(a)|(b*)" on "c",
    // group 2 is matched with an empty text, group 1 is not matched.
    bool matched = false;
    std::string text;
    std::string str() const { return text; }
    operator std::string() const { return text; }
};

// The whole match ([0]) and its groups, with the match's place in the text.
class RegexCaptures {
public:
    // An index past the last group throws std::out_of_range through at().
    const RegexSub& operator[](size_t i) const { return m_subs.at(i); }
    size_t size() const { return m_subs.size(); }
    // Counted from the start of the whole text, also when the search began further on.
    size_t position() const { return m_begin; }
    size_t length() const { return m_end - m_begin; }

private:
    friend class Regex;
    std::vector<RegexSub> m_subs;
    size_t m_begin = 0;
    size_t m_end = 0;
};

// The constructor parses the pattern once into a tree of Nodes. Each match attempt then walks that
// tree in a Run of its own, so matching leaves the Regex unchanged and one object serves many
// texts.
class Regex {
public:
    enum Flags { NONE = 0, MULTILINE = 1 };

    explicit Regex(const std::string& pattern, int flags = NONE) : m_pattern(pattern), m_multiline(flags & MULTILINE)
    {
        // The parser stops at the end of the pattern or at a ')' that closes no open group, so
        // anything left over is that ')'.
        m_root = ParseAlternation();
        if (m_at != m_pattern.size())
            Fail("unbalanced ')'");
    }

    // The whole text matches.
    bool Match(const std::string& text, RegexCaptures* caps = nullptr) const
    {
        return Find(text, 0, true, caps);
    }

    // The leftmost match at or after start.
    bool Search(const std::string& text, RegexCaptures* caps = nullptr, size_t start = 0) const
    {
        // The end of the text is a start too, so "a*" or "$" can match there with no characters. A
        // start beyond the end finds nothing.
        for (size_t at = start; at <= text.size(); ++at)
            if (Find(text, at, false, caps))
                return true;
        return false;
    }

    // Every match, left to right, none overlapping.
    std::vector<RegexCaptures> FindAll(const std::string& text) const
    {
        std::vector<RegexCaptures> all;
        RegexCaptures m;
        for (size_t at = 0; at <= text.size() && Search(text, &m, at);) {
            // After an empty match the search moves on one character, or it would find the same
            // place forever. "a*" on "baa" gives matches at 0 to 0, 1 to 3 and 3 to 3.
            at = m.m_end > m.m_begin ? m.m_end : m.m_end + 1;
            all.push_back(std::move(m));
        }
        return all;
    }

    // The text with every match replaced by the literal replacement.
    std::string Replace(const std::string& text, const std::string& replacement) const
    {
        std::string out;
        size_t from = 0;
        // Copies the gap before each match, then the replacement. "a*" replaced by "-" in "baa"
        // gives "-b--", as the empty matches at 0 and 3 are replaced too.
        for (const RegexCaptures& m : FindAll(text)) {
            out.append(text, from, m.m_begin - from);
            out += replacement;
            from = m.m_end;
        }
        out.append(text, from, std::string::npos);
        return out;
    }

private:
    struct Node {
        enum Kind { SET, SEQ, ALT, GROUP, REPEAT, BOL, EOL } kind;
        // Used by SET alone: the byte values that one character may have. Literals, ".", classes
        // and escapes all become such a set.
        std::bitset<256> set;
        std::vector<std::unique_ptr<Node>> kids;
        int group = -1;  // GROUP: capture number, -1 for (?: )
        // Used by REPEAT alone: the allowed number of turns, both ends included.
        size_t min = 1, max = 1;
        bool lazy = false;
        explicit Node(Kind k) : kind(k) {}
    };
    using NodePtr = std::unique_ptr<Node>;
    using Cont = std::function<bool(size_t)>;
    // The largest size_t, so that "count < max" needs no special case for an open upper end.
    static constexpr size_t kUnbounded = static_cast<size_t>(-1);

    // One attempt from one start. Matching is in continuation style: a node that matches calls k
    // with the place it reached, and k tries all that follows. A false from k sends the node to
    // its next choice, which is how backtracking works; true ends the whole attempt.
    struct Run {
        const Regex& re;
        const std::string& text;
        std::vector<std::pair<size_t, size_t>> caps;  // npos: not matched

        bool SetAt(const Node& n, size_t at) const
        {
            // Without the cast, a byte above 127 could be a negative index where char is signed.
            return at < text.size() && n.set[static_cast<unsigned char>(text[at])];
        }

        bool Step(const Node& n, size_t at, const Cont& k)
        {
            switch (n.kind) {
            case Node::SET:
                return SetAt(n, at) && k(at + 1);
            case Node::BOL:
                // The test for 0 comes first, so that text[at - 1] is read only when there is a
                // character before.
                return (at == 0 || (re.m_multiline && text[at - 1] == '\n')) && k(at);
            case Node::EOL:
                return (at == text.size() || (re.m_multiline && text[at] == '\n')) && k(at);
            case Node::SEQ:
                return Seq(n, 0, at, k);
            case Node::ALT:
                // The first alternative that lets the rest match wins, not the longest: a search
                // for "a|ab" in "ab" takes "a".
                for (const NodePtr& kid : n.kids)
                    if (Step(*kid, at, k))
                        return true;
                return false;
            case Node::GROUP: {
                if (n.group < 0)
                    return Step(*n.kids[0], at, k);
                // Kept so that a failed attempt leaves the capture as it found it, for the choices
                // tried afterwards.
                const std::pair<size_t, size_t> before = caps[n.group];
                if (Step(*n.kids[0], at, [&](size_t end) {
                        // The capture is set before k runs and put back when k refuses, since the
                        // group's body may then try another end. In a repeated group the last turn
                        // stays: "(a|b)*" on "ab" leaves "b".
                        const std::pair<size_t, size_t> inner = caps[n.group];
                        caps[n.group] = {at, end};
                        if (k(end))
                            return true;
                        caps[n.group] = inner;
                        return false;
                    }))
                    return true;
                caps[n.group] = before;
                return false;
            }
            case Node::REPEAT:
                if (n.kids[0]->kind == Node::SET)
                    return RepeatSet(n, at, k);
                return Repeat(n, 0, at, k);
            }
            return false;
        }

        // Matches the kids from i on, each in the continuation of the one before, so a later kid's
        // failure reopens the earlier ones. An empty sequence goes straight to k and so matches
        // the empty text.
        bool Seq(const Node& n, size_t i, size_t at, const Cont& k)
        {
            if (i == n.kids.size())
                return k(at);
            return Step(*n.kids[i], at, [&](size_t next) { return Seq(n, i + 1, next, k); });
        }

        // A repeated single character: no recursion per character.
        bool RepeatSet(const Node& n, size_t at, const Cont& k)
        {
            // Takes the longest run first, then offers k its possible lengths. "a*ab" on "aaab"
            // counts 3, fails with 3 since no "ab" follows, and succeeds with 2.
            size_t count = 0;
            while (count < n.max && SetAt(*n.kids[0], at + count))
                ++count;
            if (count < n.min)
                return false;
            if (n.lazy) {
                for (size_t c = n.min; c <= count; ++c)
                    if (k(at + c))
                        return true;
                return false;
            }
            // Runs from count down to min, both included: count 3 and min 1 try 3, 2, 1. Comparing
            // before the decrement keeps the unsigned c from wrapping when min is 0.
            for (size_t c = count + 1; c-- > n.min;)
                if (k(at + c))
                    return true;
            return false;
        }

        // Matches further turns after count finished ones. A turn that took no text would repeat
        // at the same place without end, so it goes on to k once min is reached; below min it
        // still counts as a turn, which lets "(a?){3}" match an empty text.
        bool Repeat(const Node& n, size_t count, size_t at, const Cont& k)
        {
            auto more = [&]() {
                return count < n.max && Step(*n.kids[0], at, [&](size_t next) {
                           if (next == at)  // an empty turn ends the loop
                               return count + 1 >= n.min ? k(next) : Repeat(n, count + 1, next, k);
                           return Repeat(n, count + 1, next, k);
                       });
            };
            // Lazy and greedy differ only in order: lazy tries the rest before another turn,
            // greedy another turn before the rest.
            if (n.lazy)
                return (count >= n.min && k(at)) || more();
            return more() || (count >= n.min && k(at));
        }
    };

    // Tries a match that begins exactly at the given place. On failure out keeps its former
    // contents.
    bool Find(const std::string& text, size_t at, bool whole, RegexCaptures* out) const
    {
        // Captures start afresh for each attempt, with one entry more than there are groups, as
        // entry 0 is the whole match.
        Run run{*this, text, std::vector<std::pair<size_t, size_t>>(m_groups + 1, {std::string::npos, 0})};
        size_t end = 0;
        // The last continuation, reached when the whole pattern has matched. The check for the
        // text's end sits here and not after the walk, so that a short match is refused and others
        // are tried: "a|ab" matches the whole of "ab" by its second alternative.
        if (!run.Step(*m_root, at, [&](size_t e) {
                if (whole && e != text.size())
                    return false;
                end = e;
                return true;
            }))
            return false;
        if (out) {
            run.caps[0] = {at, end};
            out->m_subs.assign(m_groups + 1, RegexSub());
            for (size_t g = 0; g <= m_groups; ++g)
                if (run.caps[g].first != std::string::npos)
                    out->m_subs[g] = {true, text.substr(run.caps[g].first, run.caps[g].second - run.caps[g].first)};
            out->m_begin = at;
            out->m_end = end;
        }
        return true;
    }

    // Reports the parser's present place, which is often just behind the offending character.
    // Since it does not return, callers need no return or break after it.
    [[noreturn]] void Fail(const char* what) const
    {
        throw std::invalid_argument(std::string("ZqRegex: ") + what + " at " + std::to_string(m_at) + " in \"" +
                                    m_pattern + "\"");
    }

    bool More() const { return m_at < m_pattern.size(); }
    // Does not check for the end; callers ask More() first.
    char Peek() const { return m_pattern[m_at]; }

    // The parser descends by precedence: alternation, sequence, quantified atom, atom, and back to
    // alternation inside a group. A pattern without "|" gets no ALT node.
    NodePtr ParseAlternation()
    {
        NodePtr first = ParseSequence();
        if (!More() || Peek() != '|')
            return first;
        NodePtr alt(new Node(Node::ALT));
        alt->kids.push_back(std::move(first));
        while (More() && Peek() == '|') {
            ++m_at;
            alt->kids.push_back(ParseSequence());
        }
        return alt;
    }

    NodePtr ParseSequence()
    {
        NodePtr seq(new Node(Node::SEQ));
        // The '|' or ')' is left for the caller. An empty alternative, as in "a|", becomes a
        // sequence without kids.
        while (More() && Peek() != '|' && Peek() != ')')
            seq->kids.push_back(ParseQuantified());
        return seq;
    }

    NodePtr ParseQuantified()
    {
        NodePtr atom = ParseAtom();
        if (!More())
            return atom;
        size_t min = 0, max = 0;
        const char c = Peek();
        if (c == '*')
            min = 0, max = kUnbounded;
        else if (c == '+')
            min = 1, max = kUnbounded;
        else if (c == '?')
            min = 0, max = 1;
        else if (c == '{')
            ParseBraces(min, max);
        else
            return atom;
        // ParseBraces has already moved past its '}'; the one-character quantifiers are passed
        // here.
        if (c != '{')
            ++m_at;
        if (atom->kind == Node::BOL || atom->kind == Node::EOL)
            Fail("quantified anchor");
        NodePtr rep(new Node(Node::REPEAT));
        rep->min = min;
        rep->max = max;
        if (More() && Peek() == '?') {
            rep->lazy = true;
            ++m_at;
        }
        rep->kids.push_back(std::move(atom));
        if (More() && (Peek() == '*' || Peek() == '+' || Peek() == '?' || Peek() == '{'))
            Fail("quantifier after a quantifier");
        return rep;
    }

    size_t ParseNumber()
    {
        // At least one digit is required, so "{}" and "{,3}" are refused.
        if (!More() || Peek() < '0' || Peek() > '9')
            Fail("number expected");
        size_t n = 0;
        while (More() && Peek() >= '0' && Peek() <= '9')
            n = n * 10 + static_cast<size_t>(Peek() - '0'), ++m_at;
        return n;
    }

    void ParseBraces(size_t& min, size_t& max)
    {
        ++m_at;
        // "{2}" leaves both at 2, "{2,}" makes max unbounded, "{2,5}" reads it, and "{5,2}" is
        // refused.
        min = max = ParseNumber();
        if (More() && Peek() == ',') {
            ++m_at;
            max = More() && Peek() == '}' ? kUnbounded : ParseNumber();
        }
        if (!More() || Peek() != '}' || max < min)
            Fail("bad {n,m}");
        ++m_at;
    }

    // Called with a character left that is neither '|' nor ')'. A lone ']' or '}' falls to the
    // default case and is a literal.
    NodePtr ParseAtom()
    {
        const char c = Peek();
        ++m_at;
        switch (c) {
        case '(': {
            NodePtr g(new Node(Node::GROUP));
            if (More() && Peek() == '?') {
                if (m_at + 1 >= m_pattern.size() || m_pattern[m_at + 1] != ':')
                    Fail("only (?: ) groups");
                m_at += 2;
            } else {
                // Numbered before its content is parsed, so groups count by their opening
                // parenthesis: in "((a)b)" the outer one is 1, the inner 2.
                g->group = static_cast<int>(++m_groups);
            }
            g->kids.push_back(ParseAlternation());
            if (!More() || Peek() != ')')
                Fail("missing ')'");
            ++m_at;
            return g;
        }
        case '^':
            return NodePtr(new Node(Node::BOL));
        case '$':
            return NodePtr(new Node(Node::EOL));
        case '.': {
            NodePtr n(new Node(Node::SET));
            // "." leaves out line ends with or without MULTILINE, which concerns the anchors
            // alone.
            n->set.set();
            n->set.reset('\n');
            n->set.reset('\r');
            return n;
        }
        case '[':
            return ParseClass();
        case '*':
        case '+':
        case '?':
        case '{':
            Fail("nothing to repeat");
        case '\\': {
            NodePtr n(new Node(Node::SET));
            n->set = ParseEscape(false);
            return n;
        }
        default: {
            NodePtr n(new Node(Node::SET));
            // One byte is one character here. A UTF-8 letter of several bytes becomes several SET
            // nodes, and a quantifier behind it repeats the last byte only.
            n->set.set(static_cast<unsigned char>(c));
            return n;
        }
        }
    }

    static std::bitset<256> Range(unsigned char from, unsigned char to)
    {
        std::bitset<256> s;
        // The counter is wider than a byte: an unsigned char would wrap from 255 to 0 and never
        // pass a "to" of 255.
        for (unsigned c = from; c <= to; ++c)
            s.set(c);
        return s;
    }

    // The character set of the escape after a backslash.
    std::bitset<256> ParseEscape(bool inClass)
    {
        if (!More())
            Fail("trailing '\\'");
        const char c = Peek();
        ++m_at;
        std::bitset<256> s;
        switch (c) {
        case 'd':
        case 'D':
            s = Range('0', '9');
            break;
        case 's':
        case 'S':
            for (char w : {' ', '\t', '\n', '\v', '\f', '\r'})
                s.set(static_cast<unsigned char>(w));
            break;
        case 'w':
        case 'W':
            s = Range('0', '9') | Range('A', 'Z') | Range('a', 'z');
            s.set('_');
            break;
        case 'n':
            s.set('\n');
            return s;
        case 't':
            s.set('\t');
            return s;
        case 'r':
            s.set('\r');
            return s;
        case 'f':
            s.set('\f');
            return s;
        case 'v':
            s.set('\v');
            return s;
        default:
            // Letters and digits without a meaning here are refused, such as "\b" or "\1"; other
            // characters, as in "\.", stand for themselves.
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                Fail(inClass ? "unknown escape in a class" : "unknown escape");
            s.set(static_cast<unsigned char>(c));
            return s;
        }
        // Only D, S and W get here in upper case; each shares its lower-case letter's set and
        // takes the complement.
        if (c >= 'A' && c <= 'Z')
            s.flip();
        return s;
    }

    NodePtr ParseClass()
    {
        NodePtr n(new Node(Node::SET));
        bool negate = false;
        if (More() && Peek() == '^') {
            negate = true;
            ++m_at;
        }
        bool first = true;
        for (;;) {
            if (!More())
                Fail("missing ']'");
            char c = Peek();
            // A ']' in first place, also behind '^', is an ordinary member: "[]a]" holds ']' and
            // 'a'.
            if (c == ']' && !first)
                break;
            first = false;
            ++m_at;
            if (c == '\\') {
                n->set |= ParseEscape(true);
                if (More() && Peek() == '-' && m_at + 1 < m_pattern.size() && m_pattern[m_at + 1] != ']')
                    Fail("range from an escape");
                continue;
            }
            // A '-' makes a range only between two characters; first or last in the class, as in
            // "[-a]" or "[a-]", it is a literal.
            if (More() && Peek() == '-' && m_at + 1 < m_pattern.size() && m_pattern[m_at + 1] != ']') {
                const char to = m_pattern[m_at + 1];
                if (to == '\\' || static_cast<unsigned char>(to) < static_cast<unsigned char>(c))
                    Fail("bad range");
                n->set |= Range(static_cast<unsigned char>(c), static_cast<unsigned char>(to));
                m_at += 2;
                continue;
            }
            n->set.set(static_cast<unsigned char>(c));
        }
        ++m_at;
        // Flipped once all members are in, so a negated class such as "[^|]" also takes line ends.
        if (negate)
            n->set.flip();
        return n;
    }

    std::string m_pattern;
    bool m_multiline;
    // The parser's place in m_pattern; matching does not use it.
    size_t m_at = 0;
    // Capture groups seen so far; once parsing is done, it sizes the captures of each attempt.
    size_t m_groups = 0;
    NodePtr m_root;
};

// Free functions that take the text first and forward to the methods. When nothing matches, m
// keeps what it held before.
inline bool RegexMatch(const std::string& text, const Regex& re) { return re.Match(text); }
inline bool RegexMatch(const std::string& text, RegexCaptures& m, const Regex& re) { return re.Match(text, &m); }
inline bool RegexSearch(const std::string& text, RegexCaptures& m, const Regex& re) { return re.Search(text, &m); }
inline std::vector<RegexCaptures> RegexFindAll(const std::string& text, const Regex& re) { return re.FindAll(text); }
inline std::string RegexReplace(const std::string& text, const Regex& re, const std::string& replacement)
{
    return re.Replace(text, replacement);
}

}  // namespace zqtest
