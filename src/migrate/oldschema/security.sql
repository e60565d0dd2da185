-- The old library server's languages, content classes, privilege sets, users and groups, and
-- access-control lists.

-- Languages: a three-letter code and its name.
CREATE TABLE KOVLANGS (
    LANGCODE CHAR(3) NOT NULL PRIMARY KEY,
    LANGNAME CHAR(32) NOT NULL
);

-- Content classes: a small number with a short name, a description and a MIME type (either may
-- be missing).
CREATE TABLE KOVCONTENTCLASS (
    CONTENTCLASS SMALLINT NOT NULL PRIMARY KEY,
    CLASSNAME CHAR(8) NOT NULL,
    CLASSDESC VARCHAR(40),
    MIMETYPE VARCHAR(512)
);

-- Privilege sets: PRIVBITMAP holds up to 50 bytes (the missing bytes of a shorter one grant
-- nothing); old privilege b is granted when bit (b mod 8), counted from the least significant, of
-- byte (b div 8) is set.
CREATE TABLE KOVPRIVSETS (
    PRIVSETCODE SMALLINT NOT NULL PRIMARY KEY,
    PRIVSETNAME CHAR(25) NOT NULL,
    PRIVSETDESC VARCHAR(254) NOT NULL,
    PRIVBITMAP BYTEA NOT NULL CHECK (length(PRIVBITMAP) <= 50)
);

-- Users and groups (patrons): USERKIND 0 a user, any other value a group. PASSWORD is the user's
-- password as the old system keeps it. The privilege set, the default object server and
-- collection are old codes (a group's are not used).
CREATE TABLE KOVPATRONS (
    USERID INTEGER NOT NULL PRIMARY KEY,
    USERNAME CHAR(32) NOT NULL UNIQUE,
    USERKIND SMALLINT NOT NULL,
    PASSWORD VARCHAR(32) NOT NULL,
    PRIVSETCODE SMALLINT NOT NULL,
    OBJSERVCODE SMALLINT NOT NULL,
    SMSCOLLCODE SMALLINT NOT NULL
);

-- Group memberships: the group's and the member's USERID.
CREATE TABLE KOVPATRONGROUP (
    GROUPUSERID INTEGER NOT NULL,
    PATRONUSERID INTEGER NOT NULL,
    PRIMARY KEY (GROUPUSERID, PATRONUSERID)
);

-- Access-control lists.
CREATE TABLE KOVACLNAMES (
    ACCESSLISTCODE INTEGER NOT NULL PRIMARY KEY,
    ACLNAME CHAR(32) NOT NULL,
    ACLDESC VARCHAR(254) NOT NULL
);

-- Their entries: a user or group with the privilege set it holds in the list (old codes).
CREATE TABLE KOVACCESSLIST (
    ACCESSLISTCODE INTEGER NOT NULL,
    USERID INTEGER NOT NULL,
    PRIVSETCODE SMALLINT NOT NULL,
    PRIMARY KEY (ACCESSLISTCODE, USERID)
);

-- System settings, one row: the password expiration every migrated user gets.
CREATE TABLE KOVSYSSETTINGS (
    SETTINGSKEY SMALLINT NOT NULL PRIMARY KEY CHECK (SETTINGSKEY = 1),
    PWDEXPIRATION CHAR(10) NOT NULL
);
