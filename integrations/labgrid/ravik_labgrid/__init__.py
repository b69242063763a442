"""labgrid integration of Ravik Update: import it (or name it under
``imports`` in an environment file) to register RavikUpdateDriver."""

from .driver import RavikUpdateDriver, RavikUpdateError, update_all

__all__ = ["RavikUpdateDriver", "RavikUpdateError", "update_all"]
