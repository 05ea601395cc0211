// The static FreeGLUT and GLEW built for Windows, linked and called: prints
// their versions and fails unless they are the 3.4 and 2.2 asked for (no
// window, no display needed); with --window it also opens a window and asks
// GLEW for the context's functions, which needs a display (Wine on an X
// server).
#include <GL/glew.h>
// GLEW's header goes before any other OpenGL header.
#include <GL/freeglut.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    const char* glew = reinterpret_cast<const char*>(glewGetString(GLEW_VERSION));
    const int glut = glutGet(GLUT_VERSION);
    std::printf("GLEW %s, FreeGLUT %d.%d.%d\n", glew != nullptr ? glew : "?", glut / 10000, glut / 100 % 100,
                glut % 100);
    if (glew == nullptr || std::strncmp(glew, "2.2.", 4) != 0 || glut / 100 != 304) {
        return 1;
    }
    if (argc < 2 || std::strcmp(argv[1], "--window") != 0) {
        return 0;
    }
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE);
    glutInitWindowSize(64, 64);
    glutCreateWindow("libraries smoke");
    const GLenum status = glewInit();
    if (status != GLEW_OK) {
        std::printf("glewInit: %s\n", reinterpret_cast<const char*>(glewGetErrorString(status)));
        return 1;
    }
    std::printf("OpenGL %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    glutDestroyWindow(glutGetWindow());
    return 0;
}
