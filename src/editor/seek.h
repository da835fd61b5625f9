#pragma once
// How a search of the find bar moves, shared by the editor and the binary view.

// Which way a search goes, and where it starts: on from the match shown
// (Next), or afresh because the text searched for changed (Anew: the editor
// from the top, the binary view at its cursor).
enum class Seek { Forward, Backward };
enum class SeekFrom { Next, Anew };
