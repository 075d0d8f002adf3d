#pragma once
// A live log file read back as its header blocks, for the check that every data line was
// written under a header of its own width: as many fields as the column line above it.

#include <juce_core/juce_core.h>

#include <vector>

struct LogBlock
{
    juce::StringArray header; // from "Kestal Audio Loudness Meter" to the column line
    juce::StringArray rows;   // the data lines that follow it
};

/** The file's blocks in order. Data lines before any header form a block with no header. */
inline std::vector<LogBlock> readLogBlocks(const juce::File& file)
{
    juce::StringArray lines;
    lines.addTokens(file.loadFileAsString(), "\n", {});
    std::vector<LogBlock> blocks;
    for (auto line : lines)
    {
        line = line.trimCharactersAtEnd("\r");
        if (line == "Kestal Audio Loudness Meter" || blocks.empty())
            blocks.emplace_back();
        if (line.isNotEmpty() && juce::CharacterFunctions::isDigit(line[0]))
            blocks.back().rows.add(line);
        else if (line.isNotEmpty())
            blocks.back().header.add(line);
    }
    return blocks;
}

/** The data lines in the file so far. */
inline int countRows(const juce::File& file)
{
    int rows = 0;
    for (const auto& block : readLogBlocks(file))
        rows += block.rows.size();
    return rows;
}

inline int fieldsOf(const juce::String& line)
{
    return juce::StringArray::fromTokens(line, ",", {}).size();
}

/** Empty when every data line of the file is as wide as the column line of its own header;
    else the first line that is not, with the header it sits under. */
inline juce::String rowsNotMatchingTheirHeader(const juce::File& file)
{
    for (const auto& block : readLogBlocks(file))
    {
        const juce::String columns = block.header.isEmpty() ? juce::String() : block.header[block.header.size() - 1];
        for (const auto& row : block.rows)
            if (!columns.startsWith("Date,Time,") || fieldsOf(row) != fieldsOf(columns))
                return file.getFileName() + ": " + row + "\n  under: " + columns;
    }
    return {};
}
