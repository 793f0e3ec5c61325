-- The fetched-mail table of Trovanix on Microsoft SQL Server.
-- Run once in the database that Trovanix's database name setting names, e.g.
--   sqlcmd -S HOST -d DATABASE -i PulledEmails.sql
-- Trovanix reaches it through FreeTDS.
SET QUOTED_IDENTIFIER ON;
GO

IF OBJECT_ID(N'PulledEmails', N'U') IS NULL
BEGIN
    CREATE TABLE "PulledEmails" (
        "File"        nvarchar(850) NOT NULL,  -- 1700 bytes: the longest index key
        "PullDate"    datetime      NOT NULL,
        "NrOfRetries" int           NULL
    );
END
GO

-- Not unique: a message fetched again under a fresh id keeps its first key.
IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'PulledEmails_File' AND object_id = OBJECT_ID(N'PulledEmails'))
    CREATE INDEX "PulledEmails_File" ON "PulledEmails" ("File");
GO
