#pragma once

// Registers the pictures built into the static library (:/ravik/...).
// A static library's resources are not registered on their own; call this
// once before the first picture is loaded. Calling it again does no harm.
void InitRavikResources();
