-- The fetched-mail table of Trovanix on PostgreSQL.
-- Run once in the database (and schema) the connection string names, e.g.
--   psql -h HOST -U USER -d DATABASE -f PulledEmails.sql
-- Trovanix reaches it through psqlODBC ("PostgreSQL Unicode").
CREATE TABLE IF NOT EXISTS "PulledEmails" (
    "File"        varchar(4096) NOT NULL,
    "PullDate"    timestamp     NOT NULL,
    "NrOfRetries" integer       NULL
);

-- Not unique: a message fetched again under a fresh id keeps its first key.
CREATE INDEX IF NOT EXISTS "PulledEmails_File" ON "PulledEmails" ("File");
