-- The old library server's user data: items, check-outs, links, parts, items at work, and the
-- class whose attribute rows describe parts. Versions of parts are kept in the work table
-- KOVPARTSEXT and replicas in KOVCOPIES, which have the layout of KOVPARTS and are made by
-- CreateMappingTables.

-- Items: one row per document or folder. INDXCLASCODE is its index class, ACCESSLISTCODE its
-- access-control list (old codes), SEMTYPE its semantic type.
CREATE TABLE KOVITEMS (
    ITEMID CHAR(16) NOT NULL PRIMARY KEY,
    INDXCLASCODE SMALLINT NOT NULL,
    ACCESSLISTCODE INTEGER NOT NULL,
    SEMTYPE SMALLINT NOT NULL,
    CREATED TIMESTAMP NOT NULL,
    CHANGED TIMESTAMP NOT NULL
);

-- Checked-out items: who holds the item (user and group) since CREATED.
CREATE TABLE KOVCHECKEDOUT (
    ITEMID CHAR(16) NOT NULL PRIMARY KEY,
    USERNAME CHAR(32) NOT NULL,
    GROUPID CHAR(32) NOT NULL,
    CREATED TIMESTAMP NOT NULL
);

-- Links between items, made through the item LINKITEMID; LINKKIND 1: the parent folder holds
-- the child.
CREATE TABLE KOVLINKS (
    LINKITEMID CHAR(16) NOT NULL,
    CHILDITEMID CHAR(16) NOT NULL,
    PARENTITEMID CHAR(16) NOT NULL,
    CHANGED TIMESTAMP NOT NULL,
    LINKKIND SMALLINT NOT NULL,
    PRIMARY KEY (LINKITEMID, CHILDITEMID, PARENTITEMID, LINKKIND)
);

-- Parts: the content objects of the items, each on an object server (OBJSERVCODE, SMSCOLLCODE:
-- old codes) under the name made of the item id, REPTYPE, PARTNUM and VERSIONNUM. CONTENTCLASS is
-- the old content class, PARTFLAGS and AFFILIATIONS classify the part, PARTLOC is where the
-- object server keeps it.
CREATE TABLE KOVPARTS (
    ITEMID CHAR(16) NOT NULL,
    REPTYPE CHAR(8) NOT NULL,
    PARTNUM INTEGER NOT NULL,
    PARTLEN INTEGER NOT NULL,
    VERSIONNUM SMALLINT NOT NULL,
    CREATED TIMESTAMP NOT NULL,
    CHANGED TIMESTAMP NOT NULL,
    OBJSERVCODE SMALLINT NOT NULL,
    SMSCOLLCODE SMALLINT NOT NULL,
    PARTFLAGS SMALLINT NOT NULL,
    CONTENTCLASS SMALLINT NOT NULL,
    PARTLOC VARCHAR(98) NOT NULL,
    AFFILIATIONS SMALLINT NOT NULL,
    PARTSEQNUMBER INTEGER NOT NULL,
    PARTDESCR VARCHAR(200) NOT NULL,
    PRIMARY KEY (ITEMID, REPTYPE, PARTNUM)
);

-- Items at work: an item waiting in the work basket WBITEMID, on its own (WFITEMID NULL) or on
-- its way through the workflow WFITEMID, since ENTERED, with its PRIORITY in the work list.
CREATE TABLE KOVWIPITEMS (
    ITEMID CHAR(16) NOT NULL,
    WBITEMID CHAR(16) NOT NULL,
    WFITEMID CHAR(16),
    PRIORITY INTEGER NOT NULL,
    ENTERED TIMESTAMP NOT NULL,
    PRIMARY KEY (ITEMID, WBITEMID)
);

-- Suspended items of a workflow: set aside at SUSPENDED until RESUMETIME, with the reason, the old
-- user who suspended it and what happens when it resumes.
CREATE TABLE KOVSUSPITEMS (
    ITEMID CHAR(16) NOT NULL,
    WBITEMID CHAR(16) NOT NULL,
    WFITEMID CHAR(16) NOT NULL,
    PRIORITY INTEGER NOT NULL,
    SUSPENDREASON INTEGER NOT NULL,
    SUSPENDUSERID INTEGER NOT NULL,
    RESUMEACTION INTEGER NOT NULL,
    SUSPENDED TIMESTAMP NOT NULL,
    RESUMETIME TIMESTAMP NOT NULL,
    PRIMARY KEY (ITEMID, WBITEMID)
);

-- The index class whose attribute-value table holds the attribute row of a part of part type 302,
-- and its attributes that name the part: item id, representation type, part number and, when
-- the class keeps one, version (VERSIONATTR NULL: none). One row; ids as the lookups read them.
CREATE TABLE KOVPARTATTRCLASS (
    SETTINGSKEY SMALLINT NOT NULL PRIMARY KEY CHECK (SETTINGSKEY = 1),
    INDXCLASCODE INTEGER NOT NULL,
    ITEMIDATTR INTEGER NOT NULL,
    REPTYPEATTR INTEGER NOT NULL,
    PARTNUMATTR INTEGER NOT NULL,
    VERSIONATTR INTEGER
);
