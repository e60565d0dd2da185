-- The old library server's storage: collections of the object servers.

-- Collections: SMSCOLLCODE 0 is no collection of its own (it is never migrated).
CREATE TABLE KOVCOLLNAME (
    OBJSERVCODE SMALLINT NOT NULL,
    SMSCOLLCODE SMALLINT NOT NULL,
    COLLNAME CHAR(44) NOT NULL,
    PRIMARY KEY (OBJSERVCODE, SMSCOLLCODE)
);
