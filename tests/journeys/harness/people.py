"""People a journey starts with."""

import os


def returning_person(j, email, first_name, *program_args, home=True):
    """Starts the stand-in server and the program (with `program_args`) for a person who has been through the
    first run before (that has a journey of its own), signs them in by email and waits for the home screen
    (unless home=False: a program started on a video shows that video instead)."""
    os.makedirs(os.path.join(j.config, "kestrune"), exist_ok=True)
    with open(os.path.join(j.config, "kestrune", "kestrune.conf"), "w") as f:
        f.write("[General]\nonboarded=true\nfirstName=%s\n" % first_name)
    j.start_server()
    j.start_program(*program_args)
    j.fill(j.find("text", "Email"), email)
    j.fill(j.find("password text"), "six-or-more")
    j.key("Return")
    if home:
        j.find("push button", "New video", timeout=60)
