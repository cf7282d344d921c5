// The page checks its readers of the backend's records against a copy of their forms
// (apps/vantrel/ui/src/lib/records.schema.json); this keeps that copy equal to the tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ostra/s7/records.hpp"
#include "vantrel/app_records.hpp"

namespace {

TEST(RecordsSchema, PageCopyMatchesTheFieldTables) {
    const std::string want = ostra::s7::records_schema().dump(2) + "\n";
    if (std::getenv("VANTREL_WRITE_RECORDS_SCHEMA")) std::ofstream(RECORDS_SCHEMA, std::ios::binary) << want;
    std::ifstream in(RECORDS_SCHEMA, std::ios::binary);
    std::stringstream have;
    have << in.rdbuf();
    EXPECT_EQ(have.str(), want) << RECORDS_SCHEMA << " differs from the record tables; rewrite it with\n"
                                << "  VANTREL_WRITE_RECORDS_SCHEMA=1 build/ci/apps/vantrel/backend/tests/vantrel_backend_tests "
                                   "--gtest_filter=RecordsSchema.*\n"
                                << "and run the page's unit tests.";
}

// The application's records (link state, values, recording and publishing status, alarms, workspace).
TEST(RecordsSchema, PageCopyMatchesTheApplicationsFieldTables) {
    const std::string want = vantrel::app_records_schema().dump(2) + "\n";
    if (std::getenv("VANTREL_WRITE_RECORDS_SCHEMA")) std::ofstream(APP_RECORDS_SCHEMA, std::ios::binary) << want;
    std::ifstream in(APP_RECORDS_SCHEMA, std::ios::binary);
    std::stringstream have;
    have << in.rdbuf();
    EXPECT_EQ(have.str(), want) << APP_RECORDS_SCHEMA << " differs from the application's record tables; rewrite it with\n"
                                << "  VANTREL_WRITE_RECORDS_SCHEMA=1 build/ci/apps/vantrel/backend/tests/vantrel_backend_tests "
                                   "--gtest_filter=RecordsSchema.*\n"
                                << "(or print them with: vantrel-cli records-schema)";
}

}  // namespace
