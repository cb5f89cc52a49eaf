// What a save takes from the image it writes into its output, whether it
// lays out a new image or updates the opened one in place: one derivation,
// so that both write each record alike.
#pragma once

class CorvinOuputControl;
class QuarnellControl;
class QuarnellNodeObject;

// Whether `node` or any node below it carries a CD-XA field.
bool AnyNodeHasXa(const QuarnellNodeObject* node);

// Sets on `out` what the image asks of every record written: the CD-XA
// field on all records where Rock Ridge is written and some node carries the
// field (Rock Ridge readers step over one fixed length, the root SP's, in
// front of every record's entries, so the field goes on all records or on
// none).
void TakeImageOutputSettings(const QuarnellControl& c, CorvinOuputControl& out);
