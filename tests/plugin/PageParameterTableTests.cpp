/*
 * Reads the page's script as text, picks the parameter rows out with a regular expression and
 * compares them one by one, in order, with the processor's parameters. No script is run, so the
 * check depends on how the table is written in the source.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

// The page keeps its own table of the seven continuous parameters; it must say what the
// processor's parameters say, or the knobs would send values the host clamps or reset elsewhere.
namespace
{
// One row of the page's table, with the numbers in the parameter's own unit.
struct PageRow
{
    std::string id;
    double min;
    double max;
    double def;
};

// Returns an empty list when either end of the table is missing, which the caller's size check
// turns into a failure.
std::vector<PageRow> pageTable()
{
    const auto source = juce::File (VANTOR_WEBUI_DIR).getChildFile ("main.js").loadFileAsString().toStdString();
    const auto start = source.find ("const PARAM_DEFS = {");
    const auto end = source.find ("};", start);
    if (start == std::string::npos || end == std::string::npos)
        return {};

    const std::string table = source.substr (start, end - start);
    // Expects min, max and def in this order and spacing; a row laid out differently is skipped
    // and shows up as a wrong count.
    const std::regex row (R"((\w+): \{ min: (-?[0-9.]+), max: (-?[0-9.]+), def: (-?[0-9.]+),)");
    std::vector<PageRow> rows;
    for (auto it = std::sregex_iterator (table.begin(), table.end(), row); it != std::sregex_iterator(); ++it)
        rows.push_back ({ (*it)[1], std::stod ((*it)[2]), std::stod ((*it)[3]), std::stod ((*it)[4]) });
    return rows;
}

TEST (PageParameterTable, HoldsTheSevenContinuousParametersWithTheProcessorsRangesAndDefaults)
{
    VantorAudioProcessor processor;
    const auto rows = pageTable();
    ASSERT_EQ (rows.size(), vantor::param::kContinuousParams.size()) << "the page's PARAM_DEFS was not found whole";

    for (size_t k = 0; k < rows.size(); ++k)
    {
        const auto& row = rows[k];
        const auto* id = vantor::param::kContinuousParams[k].spec->id;
        EXPECT_EQ (row.id, id) << "row " << k;

        auto* parameter = processor.parameterFor (id);
        ASSERT_NE (parameter, nullptr) << id;
        const auto& range = parameter->getNormalisableRange();
        // The float bounds are widened and compared exactly, so a page value must be one a float
        // can hold: 0.5 passes, 0.1 would not.
        EXPECT_EQ (row.min, static_cast<double> (range.start)) << id;
        EXPECT_EQ (row.max, static_cast<double> (range.end)) << id;
        EXPECT_EQ (row.def, static_cast<double> (parameter->convertFrom0to1 (parameter->getDefaultValue()))) << id;
    }
}
} // namespace
