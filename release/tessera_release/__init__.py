"""tessera's release tools, one program: tessera-release."""
