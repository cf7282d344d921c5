/*
 * Holds the SQL script that builds the tables of a new recording.
 */
#include "schema.hpp"

namespace ostra::record {

// samples.value has no declared type, so SQLite keeps the integer, real or text that was bound.
// The REAL columns of alarm_events turn an integer into a real.
const std::string_view kSchemaSql = R"sql(
CREATE TABLE meta(version INTEGER NOT NULL, device TEXT NOT NULL, started INTEGER NOT NULL);
CREATE TABLE tags(id INTEGER PRIMARY KEY, name TEXT NOT NULL, address TEXT NOT NULL, type TEXT NOT NULL,
                  unit TEXT NOT NULL DEFAULT '');
CREATE TABLE samples(t_ms INTEGER NOT NULL, tag INTEGER NOT NULL REFERENCES tags(id), value);
CREATE INDEX samples_by_time ON samples(t_ms);
CREATE TABLE link_events(t_ms INTEGER NOT NULL, state TEXT NOT NULL CHECK(state IN ('lost', 'back')),
                         reason TEXT NOT NULL DEFAULT '');
CREATE TABLE alarm_events(t_ms INTEGER NOT NULL, tag INTEGER NOT NULL REFERENCES tags(id), kind TEXT NOT NULL,
                          state TEXT NOT NULL, limit_value REAL, value REAL);
)sql";

}  // namespace ostra::record
