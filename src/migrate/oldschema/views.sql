-- The old library server's views, auto-link rules, the workflows of its index classes and its
-- default language. The database indexes that the migration carries over are those of the
-- attribute-value and multi-value tables themselves (the server's catalogue holds them).

-- Views: a selection of the attributes of one index class (INDXCLASCODE), shown under the
-- access-control list ACCESSLISTCODE (old codes). Their names are keywords of class 3 (KOVKEYWORDS,
-- KEYWORDCODE the view id), one per language.
CREATE TABLE KOVVIEWS (
    VIEWID SMALLINT NOT NULL PRIMARY KEY,
    INDXCLASCODE SMALLINT NOT NULL REFERENCES KOVINDEXCLASS,
    ACCESSLISTCODE INTEGER NOT NULL
);

-- The attributes of a view, in the order of SEQUENCENUM; ATTRFLAGS are the attribute's flags in
-- the view.
CREATE TABLE KOVVIEWATTRS (
    VIEWID SMALLINT NOT NULL REFERENCES KOVVIEWS,
    SEQUENCENUM SMALLINT NOT NULL,
    ATTRIBUTEID SMALLINT NOT NULL,
    ATTRFLAGS SMALLINT NOT NULL,
    PRIMARY KEY (VIEWID, SEQUENCENUM),
    UNIQUE (VIEWID, ATTRIBUTEID)
);

-- Auto-link rules: an item of SOURCECLASS is linked to the item of TARGETCLASS whose attribute
-- ATTRIBUTEID holds the same value.
CREATE TABLE KOVAUTOLINKS (
    SOURCECLASS SMALLINT NOT NULL,
    TARGETCLASS SMALLINT NOT NULL,
    ATTRIBUTEID SMALLINT NOT NULL,
    PRIMARY KEY (SOURCECLASS, TARGETCLASS, ATTRIBUTEID)
);

-- The workflow that the items of an index class start in: WORKFLOWKEY begins with the item id of
-- the old workflow (16 characters); the rest is the old client's own.
CREATE TABLE KOVCLASSWORKFLOW (
    INDXCLASCODE SMALLINT NOT NULL PRIMARY KEY REFERENCES KOVINDEXCLASS,
    WORKFLOWKEY CHAR(80) NOT NULL
);

-- The long names of the workflows (KOVWORKFLOWS keeps a short one), by the workflow's item id.
CREATE TABLE KOVWFNAMES (
    WFITEMID CHAR(16) NOT NULL PRIMARY KEY,
    WFNAME VARCHAR(80) NOT NULL
);

-- The language in which the old system shows its names unless a user chose another. One row.
CREATE TABLE KOVDEFAULTLANG (
    SETTINGSKEY SMALLINT NOT NULL PRIMARY KEY CHECK (SETTINGSKEY = 1),
    LANGCODE CHAR(3) NOT NULL
);
