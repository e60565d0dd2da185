-- The old library server's storage (object servers and their collections) and routing (work
-- baskets and workflows).

-- Object servers: the name as the old system keeps it (blank-padded), and the text it shows
-- beside the name.
CREATE TABLE KOVOBJSERVERS (
    OBJSERVCODE SMALLINT NOT NULL PRIMARY KEY,
    OBJSERVNAME CHAR(26) NOT NULL,
    OBJSERVTEXT VARCHAR(128) NOT NULL
);

-- Collections: SMSCOLLCODE 0 is no collection of its own (it is never migrated).
CREATE TABLE KOVCOLLNAME (
    OBJSERVCODE SMALLINT NOT NULL,
    SMSCOLLCODE SMALLINT NOT NULL,
    COLLNAME CHAR(44) NOT NULL,
    PRIMARY KEY (OBJSERVCODE, SMSCOLLCODE)
);

-- Work baskets, by item id. ACCESSLISTCODE is an old ACL code. NODEVALUE and LISTVALUE are the
-- numbers the new work node and work list take over; SPAREVALUE is read and not used.
CREATE TABLE KOVWORKBASKETS (
    ITEMID CHAR(16) NOT NULL PRIMARY KEY,
    WBNAME CHAR(32) NOT NULL,
    ACCESSLISTCODE INTEGER NOT NULL,
    CREATED TIMESTAMP NOT NULL,
    CHANGED TIMESTAMP NOT NULL,
    NODEVALUE INTEGER NOT NULL,
    SPAREVALUE INTEGER NOT NULL,
    LISTVALUE INTEGER NOT NULL
);

-- Workflows, by item id.
CREATE TABLE KOVWORKFLOWS (
    ITEMID CHAR(16) NOT NULL PRIMARY KEY,
    WFNAME CHAR(32) NOT NULL,
    ACCESSLISTCODE INTEGER NOT NULL,
    CREATED TIMESTAMP NOT NULL,
    CHANGED TIMESTAMP NOT NULL
);

-- The steps of a workflow: its work baskets in the order of STEPNUM.
CREATE TABLE KOVWFSTEPS (
    WFITEMID CHAR(16) NOT NULL,
    STEPNUM SMALLINT NOT NULL,
    WBITEMID CHAR(16) NOT NULL,
    PRIMARY KEY (WFITEMID, STEPNUM)
);
