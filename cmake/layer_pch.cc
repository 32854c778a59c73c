// Nothing of its own: the target that makes the precompiled header the layer libraries share.
