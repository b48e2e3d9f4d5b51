/*
 * Builds a tree of mnemonics from header patterns and finds a received command's handler by
 * walking it. AddHandler reads a pattern character by character and calls Insert once per
 * mnemonic; only the last call carries the handler. Dispatch walks down from the root or the
 * stored path, collects suffixes by position, stores the new path and then runs the handler. Path
 * and suffixes persist between calls, and TakePath and RestorePath move them out and back. Nodes
 * are never removed, so the stored path pointer survives later registrations.
 */
#include "ScpiHeaderTree.h"

#include "common/InternalCodeException.h"
#include "ScpiCommand.h"
#include "ScpiSyntaxErrorException.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>

namespace VeltraneInstrument
{

namespace
{

std::string ToUpper(std::string text)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

[[noreturn]] void ThrowInvalidHeader(const std::string& reason, const std::string& pattern)
{
    throw std::invalid_argument("Invalid header (" + reason + "): " + Quoted(pattern));
}

// Every mismatch in Dispatch ends here with the same number, whether the name, the suffix, the
// asterisk or the command/query form is wrong.
[[noreturn]] void ThrowUnknownHeader(const ScpiCommand& command)
{
    throw ScpiSyntaxErrorException(1005, command.ToString());
}

} // namespace

// One mnemonic of a pattern as the reader collected it.
struct ScpiHeaderTree::MnemonicSpec
{
    std::string m_Short;
    std::string m_Long;
    bool m_Common = false;
    bool m_Suffix = false;
    bool m_Optional = false;
    bool m_Query = false;
    bool m_Hidden = false;
};

// For "RECorder#[:PATTern]:DOWNload?" the first colon inserts REC/RECorder with a suffix, the
// second inserts PATT/PATTern as optional, and the end of the text inserts DOWN/DOWNload as a
// query with the handler.
void ScpiHeaderTree::AddHandler(const std::string& pattern, const ScpiCommandHandler& handler, int flags)
{
    MnemonicSpec mnemonic;
    mnemonic.m_Hidden = (flags == HiddenFlag);
    bool afterColon = false;
    bool lowerSeen = false;
    Node* node = &m_Root;

    for (std::size_t i = 0; i < pattern.size(); ++i)
    {
        const char c = pattern[i];
        const bool last = (i + 1 == pattern.size());
        if (c == '*')
        {
            if (i != 0)
                ThrowInvalidHeader("asterisk not at beginning", pattern);
            mnemonic.m_Common = true;
            afterColon = false;
        }
        else if (c == ':')
        {
            if (last)
                ThrowInvalidHeader("colon at end", pattern);
            if (afterColon)
                ThrowInvalidHeader("multiple colons", pattern);
            afterColon = true;
            if (i != 0)
            {
                // A mnemonic without a name (as in "[:A]:B" or "*:A") could never be
                // reached by a received header.
                if (mnemonic.m_Short.empty())
                    ThrowInvalidHeader("incomplete", pattern);
                node = &Insert(*node, mnemonic, nullptr);
                mnemonic.m_Short.clear();
                mnemonic.m_Long.clear();
                mnemonic.m_Suffix = false;
                mnemonic.m_Optional = false;
                lowerSeen = false;
            }
        }
        else if (c == '?')
        {
            if (!last)
                ThrowInvalidHeader("question mark not at end", pattern);
            if (afterColon)
                ThrowInvalidHeader("query after colon", pattern);
            mnemonic.m_Query = true;
        }
        else if (c == '#')
        {
            if (mnemonic.m_Suffix)
                ThrowInvalidHeader("multiple numeric suffixes", pattern);
            if (afterColon)
                ThrowInvalidHeader("numeric suffix after colon", pattern);
            mnemonic.m_Suffix = true;
        }
        else if (c >= 'A' && c <= 'Z')
        {
            if (lowerSeen)
                ThrowInvalidHeader("upper-case characters after lower-case characters", pattern);
            if (mnemonic.m_Suffix)
                ThrowInvalidHeader("mnemonic after numeric suffix", pattern);
            mnemonic.m_Short += c;
            // Upper case after lower case is refused above, so the long form can restart from the
            // short one; without lower case both stay equal.
            mnemonic.m_Long = mnemonic.m_Short;
            afterColon = false;
        }
        else if (c >= 'a' && c <= 'z')
        {
            if (mnemonic.m_Short.empty())
                ThrowInvalidHeader("upper-case characters missing", pattern);
            if (mnemonic.m_Suffix)
                ThrowInvalidHeader("mnemonic after numeric suffix", pattern);
            mnemonic.m_Long += c;
            lowerSeen = true;
            afterColon = false;
        }
        else if (c == '[')
        {
        }
        else if (c == ']')
        {
            // The closing bracket comes before the next colon, so the flag falls on the mnemonic
            // just read, which that colon or the end inserts.
            mnemonic.m_Optional = true;
        }
        else
        {
            ThrowInvalidHeader("invalid character", pattern);
        }
    }
    if (mnemonic.m_Short.empty() || mnemonic.m_Long.empty())
        ThrowInvalidHeader("incomplete", pattern);

    // The pattern is listed only after Insert returns, so a conflicting one that throws does not
    // show up in List.
    Insert(*node, mnemonic, &handler);
    (mnemonic.m_Hidden ? m_HiddenHeaders : m_PublicHeaders).push_back(pattern);
}

ScpiHeaderTree::Node& ScpiHeaderTree::Insert(Node& parent, const MnemonicSpec& mnemonic,
                                             const ScpiCommandHandler* handler)
{
    const std::string shortName = ToUpper(mnemonic.m_Short);
    const std::string longName = ToUpper(mnemonic.m_Long);
    const auto shortEntry = parent.m_Names.find(shortName);
    const auto longEntry = parent.m_Names.find(longName);
    int id;
    // Both forms must be known or both new: after SYSTem, a pattern with SYSTems finds SYST but
    // not SYSTEMS and throws.
    if (shortEntry != parent.m_Names.end() && longEntry != parent.m_Names.end())
    {
        id = shortEntry->second;
    }
    else if (shortEntry == parent.m_Names.end() && longEntry == parent.m_Names.end())
    {
        id = static_cast<int>(parent.m_Children.size()) + 1;
        parent.m_Names[shortName] = id;
        parent.m_Names[longName] = id;
    }
    else
    {
        throw InternalCodeException("Mnemonic " + mnemonic.m_Short + "/" + mnemonic.m_Long +
                                    " does not fit into SCPI tree (discrepancy between short and long form)");
    }

    if (mnemonic.m_Optional)
    {
        if (parent.m_OptionalChild != -1 && parent.m_OptionalChild != id)
            throw InternalCodeException("Cannot add 2nd optional mnemonic " + Quoted(mnemonic.m_Long));
        parent.m_OptionalChild = id;
    }

    auto childEntry = parent.m_Children.find(id);
    if (childEntry == parent.m_Children.end())
    {
        childEntry = parent.m_Children.emplace(id, Node()).first;
        childEntry->second.m_Ieee = mnemonic.m_Common;
    }
    else if (childEntry->second.m_Ieee != mnemonic.m_Common)
    {
        throw InternalCodeException("Cannot set inconsistent IEEE-flag in mnemonic " + Quoted(mnemonic.m_Long));
    }
    Node& child = childEntry->second;

    if (mnemonic.m_Suffix)
        child.m_SuffixAllowed = true;
    // Tests the child's flag, not the mnemonic's, so a suffix allowed by an earlier pattern also
    // conflicts. An optional mnemonic that is stepped over has no position under which Dispatch
    // could record a suffix.
    if (mnemonic.m_Optional && child.m_SuffixAllowed)
        throw InternalCodeException("Cannot set inconsistent optional-/suffix-flags mnemonic " +
                                    Quoted(mnemonic.m_Long));

    if (handler != nullptr)
    {
        ScpiCommandHandler& slot = mnemonic.m_Query ? child.m_QueryHandler : child.m_CommandHandler;
        if (slot)
            throw InternalCodeException("Command handler " + Quoted(mnemonic.m_Short) + "/" +
                                        Quoted(mnemonic.m_Long) + " registered twice");
        slot = *handler;
        (mnemonic.m_Query ? child.m_QueryHidden : child.m_CommandHidden) = mnemonic.m_Hidden;
    }
    return child;
}

void ScpiHeaderTree::Dispatch(const std::shared_ptr<ScpiCommand>& command, IScpiCommandDispatcher& dispatcher)
{
    const auto& mnemonics = *command->GetMnemonics();
    const std::size_t count = mnemonics.size();
    const bool fromRoot = command->IsRooted() || m_CurrentPath == nullptr;
    Node* node = fromRoot ? &m_Root : m_CurrentPath;
    // A command that continues the path counts its mnemonics after the path's and
    // takes over the path's suffixes.
    const int offset = fromRoot ? 0 : m_PathLength;
    m_Suffixes.clear();
    // After "GEN3:SLOT?" the path length is 1 and m_PathSuffixes holds (0, 3), so "CONN?" starts
    // at position 1 with that entry already in the map.
    if (!fromRoot)
        m_Suffixes.insert(m_PathSuffixes.begin(), m_PathSuffixes.end());

    for (std::size_t k = 0; k < count; ++k)
    {
        const int position = offset + static_cast<int>(k);
        const auto& mnemonic = mnemonics[k];
        Node* pathCandidate = node;
        auto name = node->m_Names.find(mnemonic.m_Text);
        // A name found directly wins; otherwise the walk steps into the optional child.
        // "REC1:DOWN?" does not find DOWN under REC, enters PATT and finds it there. Each step
        // goes one level deeper, and a node without an optional child throws, so the loop ends.
        while (name == node->m_Names.end())
        {
            if (node->m_OptionalChild == -1)
                ThrowUnknownHeader(*command);
            // After one such step the path stays at the parent of the optional mnemonic, so the
            // next command may name that mnemonic or omit it again.
            pathCandidate = node;
            node = &node->m_Children.at(node->m_OptionalChild);
            name = node->m_Names.find(mnemonic.m_Text);
        }
        // A name without a child is left only by a registration that failed.
        const auto childEntry = node->m_Children.find(name->second);
        if (childEntry == node->m_Children.end())
            ThrowUnknownHeader(*command);
        Node& child = childEntry->second;

        if (child.m_SuffixAllowed)
            m_Suffixes[position] = mnemonic.m_HasSuffix ? mnemonic.m_Suffix : -1;
        else if (mnemonic.m_HasSuffix)
            ThrowUnknownHeader(*command);

        // Names are stored without the asterisk, so this flag alone tells *IDN? from IDN?.
        if (k == 0 && child.m_Ieee != command->IsCommon())
            ThrowUnknownHeader(*command);

        if (k + 1 == count)
        {
            const ScpiCommandHandler& handler = command->IsQuery() ? child.m_QueryHandler : child.m_CommandHandler;
            if (!handler)
                ThrowUnknownHeader(*command);
            // The path holds every mnemonic of the whole header but the last (an
            // optional mnemonic stepped over has no position).
            m_CurrentPath = pathCandidate;
            m_PathLength = position;
            // The last mnemonic's own suffix is left out, since a continuing command puts its
            // first mnemonic at that same position.
            m_PathSuffixes.clear();
            for (const auto& entry : m_Suffixes)
                if (entry.first < position)
                    m_PathSuffixes.push_back(entry);
            // The path is already stored, so it stands even if the handler throws; a lookup that
            // fails earlier leaves the previous path in place. The suffix map is complete by now.
            handler(dispatcher);
            return;
        }
        node = &child;
    }
}

// Leaves m_Suffixes alone, so GetSuffixMap still answers for the last command.
void ScpiHeaderTree::ClearPath()
{
    m_CurrentPath = nullptr;
    m_PathLength = 0;
    m_PathSuffixes.clear();
}

ScpiHeaderTree::PathState ScpiHeaderTree::TakePath()
{
    PathState state{m_CurrentPath, m_PathLength, std::move(m_PathSuffixes), std::move(m_Suffixes)};
    ClearPath();
    m_Suffixes.clear();
    return state;
}

// Replaces the current path and suffixes rather than merging them. The state holds a pointer into
// this tree, so it must go back to the tree it came from.
void ScpiHeaderTree::RestorePath(PathState state)
{
    m_CurrentPath = state.m_CurrentPath;
    m_PathLength = state.m_PathLength;
    m_PathSuffixes = std::move(state.m_PathSuffixes);
    m_Suffixes = std::move(state.m_Suffixes);
}

// The reference shows the live map, which the next Dispatch, TakePath or RestorePath changes; copy
// it to keep it.
const std::map<int, int>& ScpiHeaderTree::GetSuffixMap() const
{
    return m_Suffixes;
}

std::string ScpiHeaderTree::List(bool includeHidden, const std::string& separator) const
{
    std::string text;
    // Shared by both calls of the lambda, so a separator also stands between the public and the
    // hidden patterns.
    bool first = true;
    auto append = [&](const std::list<std::string>& headers) {
        for (const auto& header : headers)
        {
            if (!first)
                text += separator;
            text += header;
            first = false;
        }
    };
    append(m_PublicHeaders);
    if (includeHidden)
        append(m_HiddenHeaders);
    return text;
}

void ScpiHeaderTree::Dump() const
{
    DumpNode(m_Root, 0);
}

// A mnemonic whose short and long forms differ is printed twice, each time with its whole subtree,
// because both names lead to the same child.
void ScpiHeaderTree::DumpNode(const Node& node, int depth)
{
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    if (node.m_Ieee)
        std::cout << indent << "Is IEEE\n";
    if (node.m_SuffixAllowed)
        std::cout << indent << "Suffix Allowed\n";
    if (node.m_CommandHandler)
        std::cout << indent << "<command>" << (node.m_CommandHidden ? " (hidden)" : "") << "\n";
    if (node.m_QueryHandler)
        std::cout << indent << "<query>" << (node.m_QueryHidden ? " (hidden)" : "") << "\n";
    for (const auto& [name, id] : node.m_Names)
    {
        std::cout << indent << name << "\n";
        DumpNode(node.m_Children.at(id), depth + 1);
    }
}

} // namespace VeltraneInstrument
