#pragma once

#include "IScpiCommandDispatcher.h"

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VeltraneInstrument
{

class ScpiCommand;

// The registered SCPI headers as a tree of mnemonics. Patterns are written the SCPI
// way ("SYSTem:ERRor?", "RECorder#[:PATTern]:DOWNload?", "*IDN?"); a received
// command is looked up from the root, or, when it is not rooted, from the node that
// holds the previous command's last mnemonic (the compound-header path).
//
// Suffixes are numbered by the mnemonic's position in the whole header: a command
// that continues the path counts the path's mnemonics first and keeps their
// suffixes, so "GEN0:SLOT?;CONN?" gives CONN? the suffix 0 at position 0 as
// "GEN0:CONN?" would.
class ScpiHeaderTree
{
public:
    // Registration flag: the header works but is listed only with the hidden ones.
    static constexpr int HiddenFlag = 1;

    struct Node
    {
        bool m_SuffixAllowed = false;
        bool m_Ieee = false;
        bool m_CommandHidden = false;
        bool m_QueryHidden = false;
        ScpiCommandHandler m_CommandHandler;
        ScpiCommandHandler m_QueryHandler;
        int m_OptionalChild = -1;
        // Short and long form (upper case) of every child, to its identifier.
        std::map<std::string, int> m_Names;
        std::map<int, Node> m_Children;
    };

    virtual ~ScpiHeaderTree() = default;

    // Registers a pattern; std::invalid_argument for a malformed pattern,
    // InternalCodeException for one that conflicts with earlier registrations.
    void AddHandler(const std::string& pattern, const ScpiCommandHandler& handler, int flags);

    // Calls the handler of a received command; ScpiSyntaxErrorException 1005 when
    // no registered header matches it.
    void Dispatch(const std::shared_ptr<ScpiCommand>& command, IScpiCommandDispatcher& dispatcher);

    // The next command that is not rooted is looked up from the root again.
    void ClearPath();

    // The path and the suffixes of the command last dispatched, as a
    // transaction that rests while others run leaves them and finds them again.
    struct PathState
    {
        Node* m_CurrentPath = nullptr;
        int m_PathLength = 0;
        std::vector<std::pair<int, int>> m_PathSuffixes;
        std::map<int, int> m_Suffixes;
    };
    // Returns the state and leaves the path cleared and no suffixes.
    PathState TakePath();
    void RestorePath(PathState state);

    // The suffixes of the command last dispatched: mnemonic position in the whole
    // header (the path it continued, then its own mnemonics) to suffix, -1 where a
    // suffix was allowed but not given.
    const std::map<int, int>& GetSuffixMap() const;

    // The registered patterns as written, public ones first, joined by the separator.
    std::string List(bool includeHidden, const std::string& separator) const;

    // Writes the tree to standard output.
    void Dump() const;

private:
    struct MnemonicSpec;

    Node& Insert(Node& parent, const MnemonicSpec& mnemonic, const ScpiCommandHandler* handler);
    static void DumpNode(const Node& node, int depth);

    Node m_Root;
    Node* m_CurrentPath = nullptr;
    // How many received mnemonics lead to m_CurrentPath, and their suffixes by position.
    int m_PathLength = 0;
    std::vector<std::pair<int, int>> m_PathSuffixes;
    std::map<int, int> m_Suffixes;
    std::list<std::string> m_PublicHeaders;
    std::list<std::string> m_HiddenHeaders;
};

} // namespace VeltraneInstrument
